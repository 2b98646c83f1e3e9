#pragma once
// Splits a parameter text into arguments as a Windows program's run-time
// library does: blanks and tabs separate, double quotes group, backslashes
// are literal unless they precede a double quote.
#include <string>
#include <string_view>
#include <vector>

namespace fnk::platform {

std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace fnk::platform
