/*
 * Splits a record into four ";"-terminated fixed fields with FixedFields, with trailing blanks
 * trimmed. When the fourth field is "1", the body runs up to the last ";" and the "|"-terminated
 * paths after it become the files; otherwise everything after the fixed fields is the body.
 * RecordFiles does the same split but keeps only the peer and the paths. PeerAddressText strips a
 * fixed prefix from a peer field.
 */
#include "record_fields.hpp"

namespace tr_peer {

namespace {

std::string Trimmed(const std::string& text) {
  // Only trailing blanks are removed, and a field made only of blanks becomes empty.
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The four fixed fields; the offset of the body, or npos for no record.
std::size_t FixedFields(const std::string& record, std::string (&fixed)[4]) {
  // For "P ;C;T;1;hi;a|b|" the fields become "P", "C", "T" and "1", and the offset returned is
  // that of "hi".
  std::size_t start = 0;
  for (std::string& field : fixed) {
    const std::size_t semi = record.find(';', start);
    if (semi == std::string::npos) return std::string::npos;
    field = Trimmed(record.substr(start, semi - start));
    start = semi + 1;
  }
  return start;
}

// Each path of a files field "path|path|".
std::vector<std::string> SplitFiles(const std::string& record, std::size_t from) {
  std::vector<std::string> files;
  // Only paths followed by "|" are taken: "a|b|" gives a and b, while "a|b" gives only a.
  for (std::size_t at = from, bar; (bar = record.find('|', at)) != std::string::npos; at = bar + 1) {
    files.push_back(record.substr(at, bar - at));
  }
  return files;
}

}  // namespace

bool ParseRecord(const std::string& record, RecordFields& out) {
  std::string fixed[4];
  const std::size_t body = FixedFields(record, fixed);
  if (body == std::string::npos) return false;
  out = RecordFields{};
  out.peer = fixed[0];
  out.systemCode = fixed[1];
  out.time = fixed[2];
  out.hasFiles = fixed[3] == "1";
  // The last ";" is at least the fourth field's own terminator at body-1. Being below `body`
  // therefore means no ";" follows the fixed fields, and such a record is rejected; ";" right at
  // `body` gives an empty body.
  const std::size_t semi = out.hasFiles ? record.rfind(';') : std::string::npos;
  if (out.hasFiles && semi < body) return false;
  out.body = record.substr(body, semi == std::string::npos ? std::string::npos : semi - body);
  if (out.hasFiles) out.files = SplitFiles(record, semi + 1);
  return true;
}

bool RecordFiles(const std::string& record, std::string& peer, std::vector<std::string>& files) {
  std::string fixed[4];
  const std::size_t body = FixedFields(record, fixed);
  if (body == std::string::npos || fixed[3] != "1") return false;
  const std::size_t semi = record.rfind(';');
  if (semi < body) return false;
  peer = fixed[0];
  files = SplitFiles(record, semi + 1);
  return true;
}

std::string PeerAddressText(const std::string& peer) {
  static const std::string Prefix = "SOCKET:55:55:";
  // rfind with position 0 tests for the prefix only; a peer field without it is returned
  // unchanged.
  return peer.rfind(Prefix, 0) == 0 ? peer.substr(Prefix.size()) : peer;
}

}  // namespace tr_peer
