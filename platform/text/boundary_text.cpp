/*
 * Converts UTF-8 to the boundary code page one sequence at a time. The reverse conversion and the
 * character cut are handed to the code-page functions.
 */
#include "fnk/platform/boundary_text.hpp"

namespace fnk::platform {

std::string ToBoundary(std::string_view utf8, CodePage page) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    std::uint32_t cp = 0;
    std::size_t length = 0;
    // On failure NextUtf8 reports the length of the ill-formed part, so "\xE2\x82x" gives one "?"
    // for its first two bytes, then "x".
    const bool valid = NextUtf8(utf8, pos, cp, length);
    char byte = 0;
    if (!valid) {
      out += '?';
    } else if (page == CodePage::Utf8) {
      // Valid UTF-8 is copied byte for byte, so NUL and every other byte survive unchanged.
      out.append(utf8, pos, length);
    } else {
      out += CodePointToCp1251(cp, byte) ? byte : '?';
    }
    pos += length;
  }
  return out;
}

std::string FromBoundary(std::string_view text, CodePage page) { return BoundaryToUtf8(text, page); }

std::string FirstCharacters(std::string_view utf8, std::size_t count) {
  return std::string(CutCharacters(utf8, count, CodePage::Utf8));
}

}  // namespace fnk::platform
