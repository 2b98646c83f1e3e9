/*
 * Walks the text once: blanks and tabs are skipped, then one argument is built until an unquoted
 * blank or the end. A run of backslashes is counted, and before a quote each pair becomes one
 * backslash; an even count makes the quote toggle quoting, an odd one makes it literal.
 */
#include "fnk/platform/command_line.hpp"

namespace fnk::platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  const std::size_t end = text.size();
  bool quoted = false;
  for (;;) {
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == end) break;
    std::string arg;
    for (;;) {
      bool copy = true;
      std::size_t backslashes = 0;
      while (pos < end && text[pos] == '\\') ++pos, ++backslashes;
      if (pos < end && text[pos] == '"') {
        if (backslashes % 2 == 0) {
          if (quoted && pos + 1 < end && text[pos + 1] == '"') {
            ++pos;  // "" inside quotes is one literal quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, '\\');
      if (pos == end || (!quoted && (text[pos] == ' ' || text[pos] == '\t'))) break;
      if (copy) arg += text[pos];
      ++pos;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace fnk::platform
