/*
 * Parses a stat line into pid, name and state. The pid is the digits before the first " (". The
 * name runs to the last ')', so it may hold parentheses itself. The state is the character after
 * ") ", and out is written only on success.
 */
#include "fnk/platform/stat_line.hpp"

#include <charconv>

namespace fnk::platform {

bool ParseStatLine(std::string_view line, StatLine& out) {
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || open == 0 || close == std::string_view::npos || close < open + 2) return false;
  int pid = 0;
  const char* first = line.data();
  const char* last = line.data() + open;
  const auto [ptr, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || ptr != last || pid <= 0) return false;
  // ") S"
  if (close + 2 >= line.size() || line[close + 1] != ' ') return false;
  const char state = line[close + 2];
  if (state < 'A' || state > 'z') return false;
  out.pid = pid;
  out.name = line.substr(open + 2, close - open - 2);
  out.state = state;
  return true;
}

}  // namespace fnk::platform
