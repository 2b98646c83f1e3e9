#pragma once
// The clean rule of record lines: a CR or LF, and the backslash of "\," and
// "\#", are dropped, except at the last position of the text.
#include <string>

namespace fnk::tools {

void CleanValue(std::string& text);

}  // namespace fnk::tools
