/*
 * Parse reads consecutive "{{...}}" fields from the start of the text. Anything but exactly three
 * fields leaves the Result empty with count 0.
 */
#pragma once
// The fields of a list result text "{{status}}{{path}}{{count}}".
#include <string>
#include <vector>

namespace fnk::tools::testing {

struct Result {
  std::string status, path;
  unsigned long count = 0;
};

inline Result Parse(const std::string& text) {
  Result r;
  std::vector<std::string> fields;
  for (std::size_t at = 0; at + 1 < text.size() && text.compare(at, 2, "{{") == 0;) {
    const std::size_t end = text.find("}}", at + 2);
    if (end == std::string::npos) break;
    fields.push_back(text.substr(at + 2, end - at - 2));
    at = end + 2;
  }
  if (fields.size() == 3) {
    r.status = fields[0];
    r.path = fields[1];
    // Throws if the third field is not a number, e.g. "{{0}}{{/tmp/x}}{{}}".
    r.count = std::stoul(fields[2]);
  }
  return r;
}

}  // namespace fnk::tools::testing
