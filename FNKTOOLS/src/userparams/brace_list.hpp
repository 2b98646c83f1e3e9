#pragma once
// Lists of entries each written as "{{entry}}": the text is cut at every
// "{" and "}", and each non-empty run between them is one entry, in order.
// A text without braces is one entry.
#include <string>
#include <string_view>
#include <vector>

namespace fnk::tools {

std::vector<std::string> SplitBraceList(std::string_view text);

}  // namespace fnk::tools
