/*
 * Checks FoldCase, UpperCase and EqualIgnoringCase on paired strings in UTF-8 and Windows-1251, in
 * each direction, plus unequal inputs and broken UTF-8.
 */
#include <gtest/gtest.h>

#include "fnk/platform/case_fold.hpp"

namespace fnk::platform {
namespace {

TEST(CaseFold, LatinAndCyrillicByTableInBothCodePages) {
  struct Case {
    const char* upper;
    const char* lower;
  };
  // Each pair must fold and raise both ways, so the ranges have to be exact in both directions.
  const Case utf8[] = {
      {"MICROSOFT TERMINAL SERVICES", "microsoft terminal services"},
      {"СЛУЖБЫ ТЕРМИНАЛОВ MICROSOFT", "службы терминалов microsoft"},
      {"ЁЂЃЄЅІЇЈЉЊЋЌЎЏҐ", "ёђѓєѕіїјљњћќўџґ"},
      {"ÄÖ 123 ;=[{", "ÄÖ 123 ;=[{"},  // no Latin-1 table: left as they are
  };
  for (const Case& c : utf8) {
    EXPECT_EQ(FoldCase(c.upper, CodePage::Utf8), c.lower) << c.upper;
    EXPECT_EQ(UpperCase(c.lower, CodePage::Utf8), c.upper) << c.lower;
    EXPECT_TRUE(EqualIgnoringCase(c.upper, c.lower, CodePage::Utf8));
  }
  // Windows-1251 bytes of "ЁЂЃЉЊЌЋЏЎЈҐЄЇІЅАЯ" and their small letters.
  const std::string upper = "\xA8\x80\x81\x8A\x8C\x8D\x8E\x8F\xA1\xA3\xA5\xAA\xAF\xB2\xBD\xC0\xDF";
  const std::string lower = "\xB8\x90\x83\x9A\x9C\x9D\x9E\x9F\xA2\xBC\xB4\xBA\xBF\xB3\xBE\xE0\xFF";
  EXPECT_EQ(FoldCase(upper, CodePage::Cp1251), lower);
  EXPECT_EQ(UpperCase(lower, CodePage::Cp1251), upper);
  EXPECT_FALSE(EqualIgnoringCase("abc", "abd", CodePage::Utf8));
  // Strings of different length are unequal before any folding.
  EXPECT_FALSE(EqualIgnoringCase("ab", "abc", CodePage::Utf8));
  // A broken sequence is kept byte for byte.
  EXPECT_EQ(FoldCase("\xD0", CodePage::Utf8), "\xD0");
  // A lead byte followed by an ASCII letter is kept, and the letter is still folded on its own.
  EXPECT_EQ(FoldCase("\xD0" "A", CodePage::Utf8), "\xD0" "a");
}

}  // namespace
}  // namespace fnk::platform
