#include "record_fields.hpp"

namespace tr_peer {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

bool ParseRecord(const std::string& record, RecordFields& out) {
  std::string fixed[4];
  std::size_t start = 0;
  for (std::string& field : fixed) {
    const std::size_t semi = record.find(';', start);
    if (semi == std::string::npos) return false;
    field = Trimmed(record.substr(start, semi - start));
    start = semi + 1;
  }
  out = RecordFields{};
  out.peer = fixed[0];
  out.systemCode = fixed[1];
  out.time = fixed[2];
  out.hasFiles = fixed[3] == "1";
  out.body = record.substr(start);
  if (!out.hasFiles) return true;
  const std::size_t semi = out.body.rfind(';');
  if (semi == std::string::npos) return false;
  const std::string files = out.body.substr(semi + 1);
  out.body.resize(semi);
  for (std::size_t at = 0, bar; (bar = files.find('|', at)) != std::string::npos; at = bar + 1) {
    out.files.push_back(files.substr(at, bar - at));
  }
  return true;
}

std::string PeerAddressText(const RecordFields& fields) {
  static const std::string Prefix = "SOCKET:55:55:";
  return fields.peer.rfind(Prefix, 0) == 0 ? fields.peer.substr(Prefix.size()) : fields.peer;
}

}  // namespace tr_peer
