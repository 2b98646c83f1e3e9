#pragma once
// The leading fields of a /proc/<pid>/stat line: "pid (name) state ...".
#include <string_view>

namespace fnk::platform {

struct StatLine {
  int pid = 0;
  std::string_view name;  // may hold blanks, ")" and line feeds
  char state = '\0';
};

// The name runs from the first "(" to the last ")" of the line. False when
// the line does not have that form.
bool ParseStatLine(std::string_view line, StatLine& out);

}  // namespace fnk::platform
