/*
 * Cuts the text at each brace and keeps each non-empty run between them; the extra pass at the end
 * of the text closes the last run, and adjacent braces such as "}}{{" add nothing.
 */
#include "userparams/brace_list.hpp"

namespace fnk::tools {

std::vector<std::string> SplitBraceList(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '{' && text[i] != '}') continue;
    if (i > start) entries.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return entries;
}

}  // namespace fnk::tools
