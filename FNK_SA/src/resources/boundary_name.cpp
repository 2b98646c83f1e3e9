/*
 * Blanks out line breaks and NUL in a copy, then converts it to the boundary code page.
 */
#include "resources/boundary_name.hpp"

#include "fnk/platform/boundary_text.hpp"

namespace fnk::sa {

std::string ToBoundaryName(std::string_view utf8, platform::CodePage page) {
  std::string clean(utf8);
  for (char& c : clean) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return platform::ToBoundary(clean, page);
}

}  // namespace fnk::sa
