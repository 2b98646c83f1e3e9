#pragma once
// A process name (file-system bytes, UTF-8) in the boundary code page.
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"

namespace fnk::common {

// False when the name is not UTF-8 or holds a character that the code page
// cannot represent. A name cut by the kernel inside a character (at its
// 15-byte limit) loses that cut character.
bool ConvertWideToAnsi(std::string_view name, fnk::platform::CodePage page, std::string& out);

}  // namespace fnk::common
