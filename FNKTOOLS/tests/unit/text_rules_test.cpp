/*
 * Pins the text rules that keep a value from breaking a brace-delimited record, along with the
 * forms of result texts and the fixed buffers that hold them. Each test is a table or a short
 * sequence traced against exact expected strings; the buffer tests also check that storage is
 * cleared before each copy and that the two buffer families stay independent.
 */
#include <gtest/gtest.h>

#include "text/brace_value.hpp"
#include "text/clean_rule.hpp"
#include "text/value_text.hpp"
#include "core/result_buffer.hpp"
#include "core/result_text.hpp"

namespace fnk::tools {
namespace {

// CR is dropped and LF kept; a backslash is removed only before ',' or '#', so a trailing
// backslash and "a\b" stay unchanged.
TEST(CleanValue, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\n", "ab\n"},
      {"CN=Smith\\, John,OU=x", "CN=Smith, John,OU=x"},
      {"CN=\\#1,DC=x", "CN=#1,DC=x"},
      {"ends in \\", "ends in \\"},
      {"value\r\n", "value\n"},
      {"", ""},
      {"\\,", ","},
      {"a\\b", "a\\b"},
      {"\n", "\n"},
  };
  for (Case c : cases) {
    std::string text = c.in;
    CleanValue(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Runs of braces collapse to a single brace, so "}}}}{{{" becomes "}{" and no "{{" or "}}"
// survives inside a value; CR and LF vanish while TAB stays.
TEST(BraceValue, ValuesCannotBreakARecord) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"has {{braces}} and } inside", "has {braces} and } inside"},
      {"line one\r\nline two", "line oneline two"},
      {"}}}}{{{", "}{"},
      {"plain", "plain"},
      {"tab\tstays", "tab\tstays"},
  };
  for (const Case& c : cases) EXPECT_EQ(BraceValue(c.in), c.out) << c.in;
}

// No control byte but TAB reaches a result line; ill-formed UTF-8 is "?".
TEST(ValueText, ControlBytesAndIllFormedSequences) {
  using platform::CodePage;
  // A lone lead byte before ',' becomes '?'; well-formed two-byte letters stay as they are in
  // UTF-8 and become one byte each in Cp1251.
  struct Case {
    std::string in, utf8, cp1251;
  } cases[] = {
      {std::string("a\0b", 3), "ab", "ab"},
      {"x\x01\x1f\r\ny\x7f", "xy\x7f", "xy\x7f"},
      {"tab\tkept", "tab\tkept", "tab\tkept"},
      {"ab\xC3,cd", "ab?,cd", "ab?,cd"},
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xC8\xE2\xE0\xED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueText(c.in, CodePage::Utf8), c.utf8) << c.in;
    EXPECT_EQ(ValueText(c.in, CodePage::Cp1251), c.cp1251) << c.in;
  }
}

TEST(ResultText, Forms) {
  EXPECT_EQ(ResultText("0", "/tmp/x/ABC1.TMP", 3), "{{0}}{{/tmp/x/ABC1.TMP}}{{3}}");
  EXPECT_EQ(OutputFileFailedText(13, "", 0), "{{13-13}}{{}}{{0}}");
  // counts are 32 bits wide
  EXPECT_EQ(ResultText("0", "p", 65537), "{{0}}{{p}}{{65537}}");
}

// 16 bytes hold 15 characters plus NUL; a longer text is cut back to its last complete "{{...}}"
// field, and a single field that does not fit gives "".
TEST(ResultBuffer, ClearsThenCopiesAndCutsAtAFieldBoundary) {
  char storage[16];
  ResultBuffer buffer(storage, sizeof storage);
  EXPECT_STREQ(buffer.Set("{{0}}{{ab}}{{1}}"), "{{0}}{{ab}}");  // 16 characters do not fit in 15
  EXPECT_STREQ(buffer.Set("{{0}}{{a}}{{1}}"), "{{0}}{{a}}{{1}}");
  EXPECT_STREQ(buffer.Set("{{0}}"), "{{0}}");
  // Byte 6 held '{' from the previous text, so a zero here shows that the whole buffer is cleared,
  // not just terminated.
  EXPECT_EQ(storage[6], '\0');
  EXPECT_STREQ(buffer.Set("{{0123456789abcdef}}"), "");
}

// Each family returns the same storage pointer on every call, and setting one family leaves the
// other's text untouched.
TEST(ResultBuffer, FamiliesAreSeparate) {
  const char* legacy = ResultLegacy().Set("{{1}}");
  const char* domain = ResultDomain().Set("{{2}}");
  EXPECT_STREQ(ResultLegacy().Set("{{3}}"), "{{3}}");
  EXPECT_STREQ(domain, "{{2}}");
  EXPECT_EQ(legacy, ResultLegacy().Set("{{4}}"));
}

}  // namespace
}  // namespace fnk::tools
