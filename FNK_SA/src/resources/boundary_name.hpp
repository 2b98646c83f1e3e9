#pragma once
// Names and comments from the network (UTF-8) as boundary texts.
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"

namespace fnk::sa {

// CR, LF and NUL become blanks (no INI line can hold them); a character that
// the code page cannot hold, or a broken UTF-8 sequence, becomes "?".
std::string ToBoundaryName(std::string_view utf8, platform::CodePage page);

}  // namespace fnk::sa
