/*
 * Converts a UTF-8 value to the boundary code page, then drops every byte below 0x20 except TAB,
 * so CR and LF vanish as well.
 */
#include "text/value_text.hpp"

#include "fnk/platform/boundary_text.hpp"

namespace fnk::tools {

std::string ValueText(std::string_view utf8, platform::CodePage page) {
  std::string text = platform::ToBoundary(utf8, page);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t') continue;
    out += c;
  }
  return out;
}

}  // namespace fnk::tools
