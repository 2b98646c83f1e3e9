/*
 * Checks the helpers that escape filter values and bytes, split DNs, and map schema syntaxes to
 * AdsType.
 */
#include "fnk/directory/filter_escape.hpp"

#include <gtest/gtest.h>

#include "fnk/directory/ads_type.hpp"

namespace fnk::directory {
namespace {

TEST(FilterEscape, ValuesLoseTheirFilterMeaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Sales (EU)", "Sales \\28EU\\29"},
      {"a*b", "a\\2ab"},
      {"back\\slash", "back\\5cslash"},
      {"plain, text=1", "plain, text=1"},
      {"", ""},
  };
  // Parentheses, '*', backslash and NUL become lowercase hex escapes; commas, spaces and '=' pass
  // through.
  for (const Case& c : cases) EXPECT_EQ(EscapeFilterValue(c.in), c.out) << c.in;
  EXPECT_EQ(EscapeFilterValue(std::string("a\0b", 3)), "a\\00b");
}

TEST(FilterEscape, BytesAreAllHex) {
  // Every byte is escaped, printable or not.
  EXPECT_EQ(EscapeFilterBytes(std::string("\x01\xff\x00(", 4)), "\\01\\ff\\00\\28");
}

TEST(SplitDn, SplitsOnlyAtUnescapedCommas) {
  EXPECT_EQ(SplitDn("CN=Smith\\, John,OU=Sales (EU),DC=corp"),
            (std::vector<std::string>{"CN=Smith\\, John", "OU=Sales (EU)", "DC=corp"}));
  // An escaped backslash does not escape the comma after it, so this DN splits in two.
  EXPECT_EQ(SplitDn("CN=a\\\\,DC=b"), (std::vector<std::string>{"CN=a\\\\", "DC=b"}));
  EXPECT_TRUE(SplitDn("").empty());
}

TEST(AdsTypeFromSyntax, SchemaSyntaxes) {
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.1", 127), AdsType::DnString);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.12", 64), AdsType::CaseIgnoreString);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.8", 1), AdsType::Boolean);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.9", 2), AdsType::Integer);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.10", 4), AdsType::OctetString);
  // Two different syntaxes both map to OctetString.
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.17", 4), AdsType::OctetString);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.11", 24), AdsType::UtcTime);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.16", 65), AdsType::LargeInteger);
  EXPECT_EQ(AdsTypeFromSyntax("2.5.5.15", 66), AdsType::Other);
}

}  // namespace
}  // namespace fnk::directory
