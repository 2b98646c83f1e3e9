#pragma once
// A directory value as it goes into a result line: in the boundary code
// page ("?" for what it cannot hold), and without NUL or any other control
// character but TAB, so that it can neither end a C host's string nor
// break a record.
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

std::string ValueText(std::string_view utf8, platform::CodePage page);

}  // namespace fnk::tools
