/*
 * Checks SplitCommandLine against a table of texts and the argument lists they must give.
 */
#include "fnk/platform/command_line.hpp"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

struct Case {
  const char* text;
  Args args;
};

TEST(SplitCommandLine, FollowsTheWindowsRunTimeRules) {
  // Only space and tab separate arguments. Backslashes are literal unless a quote follows: 2n of
  // them give n backslashes and a delimiting quote, and 2n+1 give n and a literal quote. Shell
  // characters and single quotes are plain text.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b c", {"a", "b", "c"}},
      {"  a\t b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"\"\" x \"\"", {"", "x", ""}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"a\"\"\"", {"a\""}},
      {"\"unterminated text", {"unterminated text"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"C:\\path\\", {"C:\\path\\"}},
      {"\\\"a", {"\"a"}},
      {"\\\\\"a b\"", {"\\a b"}},
      {"\\\\\\\"a", {"\\\"a"}},
      {"\"C:\\path\\\\\" x", {"C:\\path\\", "x"}},
      {"\"a \\\" b\"", {"a \" b"}},
      {"a;b $(touch x) `id` | y", {"a;b", "$(touch", "x)", "`id`", "|", "y"}},
      {"a\nb\r c", {"a\nb\r", "c"}},
      {"'a b'", {"'a", "b'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnk::platform::SplitCommandLine(c.text), c.args) << "text: " << c.text;
  }
}

}  // namespace
