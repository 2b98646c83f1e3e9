/*
 * Builds a copy that drops CR and LF, and each brace that repeats the last kept character, so
 * "a{{b" becomes "a{b".
 */
#include "text/brace_value.hpp"

namespace fnk::tools {

std::string BraceValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\r' || c == '\n') continue;
    if ((c == '{' || c == '}') && !out.empty() && out.back() == c) continue;
    out += c;
  }
  return out;
}

}  // namespace fnk::tools
