/*
 * Turns one tr_peer input line into a command name and its arguments. In TAB mode every field
 * counts as given. In blank mode the argumentCount callback sets how many fields to cut. Unescape
 * runs on each field but never on the name in blank mode.
 */
#include "command_line.hpp"

namespace tr_peer {

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is kept. Any other escaped character stands for itself, so
    // a doubled backslash gives one.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

CommandLine ParseCommandLine(const std::string& line, const std::function<int(const std::string&)>& argumentCount) {
  CommandLine command;
  if (line.find('\t') != std::string::npos) {
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      const std::size_t tab = line.find('\t', start);
      // On the last field tab is npos, so tab - start wraps and substr takes the rest of the line.
      // An empty field between two TABs stays an empty argument.
      const std::string field = Unescape(line.substr(start, tab - start));
      if (first) {
        command.name = field;
      } else {
        command.args.push_back(field);
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return command;
  }
  const std::size_t blank = line.find(' ');
  command.name = line.substr(0, blank);
  if (blank == std::string::npos) return command;
  // A command that is unknown (-1) or takes no arguments still collects the rest of the line as
  // one argument. So "destroy now" gives {"now"}.
  const int count = argumentCount(command.name) < 1 ? 1 : argumentCount(command.name);
  std::size_t start = blank + 1;
  for (int i = 0; i < count; ++i) {
    // The last argument is everything after the previous blank, blanks included: "send 1 h a b"
    // gives {"1", "h", "a b"}.
    const std::size_t end = i + 1 == count ? std::string::npos : line.find(' ', start);
    command.args.push_back(Unescape(line.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return command;
}

}  // namespace tr_peer
