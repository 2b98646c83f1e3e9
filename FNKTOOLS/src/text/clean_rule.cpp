/*
 * Rebuilds the text into a new string, then swaps it in.
 */
#include "text/clean_rule.hpp"

namespace fnk::tools {

void CleanValue(std::string& text) {
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // The last character is always kept, so "x\n" stays "x\n", while "a\,b" becomes "a,b".
    const bool last = i + 1 >= n;
    if (!last && (c == '\r' || c == '\n')) continue;
    if (!last && c == '\\' && (text[i + 1] == ',' || text[i + 1] == '#')) continue;
    out += c;
  }
  text.swap(out);
}

}  // namespace fnk::tools
