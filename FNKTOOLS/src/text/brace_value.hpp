#pragma once
// A directory value made safe for a "{{...}}" field of a record line: CR and
// LF inside it are dropped, and a run of braces becomes a single brace, so a
// value can neither end a record nor open or close a field.
#include <string>
#include <string_view>

namespace fnk::tools {

std::string BraceValue(std::string_view value);

}  // namespace fnk::tools
