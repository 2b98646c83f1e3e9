#include "network/dfs_path.hpp"

#include <vector>

namespace fnk::tools {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '$';
}

std::string Encode(std::string_view part) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : part) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // A byte outside the set becomes a percent sign and its two hex nibbles; for example, a
      // space (0x20) gives %20 and an at sign (0x40) gives %40.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Always yields at least one part: an empty text gives one empty part, and two backslashes in a
// row give an empty part between them.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\\', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

bool DfsPathToUrls(std::string_view unc, DfsUrls& urls) {
  if (unc.size() < 2 || unc[0] != '\\' || unc[1] != '\\') return false;
  std::vector<std::string_view> parts = Split(unc.substr(2));
  // An empty server or share part is refused, while empty parts after the share are only skipped
  // below.
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return false;
  urls.share = "smb://" + Encode(parts[0]) + "/" + Encode(parts[1]);
  urls.path = urls.share;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;  // a doubled or closing backslash
    urls.path += "/" + Encode(parts[i]);
  }
  return true;
}

}  // namespace fnk::tools
