#include "resources/boundary_name.hpp"

namespace fnk::sa {
namespace {

std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string ToBoundaryName(std::string_view utf8, platform::CodePage page) {
  std::string clean(utf8);
  for (char& c : clean) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  std::string out;
  if (platform::Utf8ToBoundary(clean, page, out) && (page != platform::CodePage::Utf8 || platform::IsValidUtf8(clean))) {
    return out;
  }
  out.clear();
  for (std::size_t i = 0; i < clean.size();) {
    std::size_t length = SequenceLength(static_cast<unsigned char>(clean[i]));
    if (i + length > clean.size()) length = clean.size() - i;
    std::string one;
    const std::string_view piece(clean.data() + i, length);
    if (platform::IsValidUtf8(piece) && platform::Utf8ToBoundary(piece, page, one)) {
      out += one;
    } else {
      out += '?';
      length = 1;
      while (i + length < clean.size() && (static_cast<unsigned char>(clean[i + length]) & 0xC0) == 0x80) ++length;
    }
    i += length;
  }
  return out;
}

}  // namespace fnk::sa
