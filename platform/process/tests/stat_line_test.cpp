/*
 * Tests ParseStatLine on well-formed lines, including names with parentheses, line feeds or
 * nothing at all, and on malformed lines that must be rejected.
 */
#include "fnk/platform/stat_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using fnk::platform::ParseStatLine;
using fnk::platform::StatLine;

TEST(ParseStatLine, NameRunsToTheLastParenthesis) {
  struct Case {
    std::string line;
    int pid;
    std::string name;
    char state;
  };
  // The name ends at the last ')', so in "7 (x) Z) S" the name is "x) Z" and the state is 'S'.
  const Case cases[] = {
      {"123 (bash) S 1 123 123 0 -1\n", 123, "bash", 'S'},
      {"5 (a b) R 1 2\n", 5, "a b", 'R'},
      {"7 (x) Z) S 1 2\n", 7, "x) Z", 'S'},
      {"8 (a\nb) Z 1\n", 8, "a\nb", 'Z'},
      {"9 (() X 1", 9, "(", 'X'},
      {"10 () S 1", 10, "", 'S'},
      {"2147483647 (fnkserver.exe) D", 2147483647, "fnkserver.exe", 'D'},
  };
  for (const Case& c : cases) {
    StatLine out;
    ASSERT_TRUE(ParseStatLine(c.line, out)) << c.line;
    EXPECT_EQ(out.pid, c.pid) << c.line;
    EXPECT_EQ(out.name, c.name) << c.line;
    EXPECT_EQ(out.state, c.state) << c.line;
  }
}

TEST(ParseStatLine, RejectsMalformedLines) {
  // Among the rejected lines are a missing space before '(', a missing pid, a pid too large for
  // int, a missing or non-letter state, and no space after ')'.
  const char* const lines[] = {
      "", "abc", "12 (x", "12 x) S", "-1 (x) S", "0 (x) S", "12 (x)", "12 (x) ", "12(x) S",
      "12a (x) S", " (x) S", "99999999999 (x) S", "12 (x)S 1", "12 (x) 1",
  };
  for (const char* line : lines) {
    StatLine out;
    EXPECT_FALSE(ParseStatLine(line, out)) << line;
  }
}

}  // namespace
