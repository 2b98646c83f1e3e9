#include "fnk/platform/boundary_text.hpp"

#include <gtest/gtest.h>

namespace fnk::platform {
namespace {

// One "?" per ill-formed sequence, nothing else lost, in both code pages.
TEST(BoundaryText, OneQuestionMarkPerIllFormedSequence) {
  struct Case {
    std::string in, cp1251, utf8;
  } cases[] = {
      {"ab\xC3,cd", "ab?,cd", "ab?,cd"},                            // cut lead byte keeps the comma
      {"\xE2\x82", "?", "?"},                                       // cut three-byte sequence at the end
      {"\xE2\x82x", "?x", "?x"},                                    // ... and before ASCII
      {"\xC0\xAF.", "??.", "??."},                                  // overlong: two stray bytes
      {"\xED\xA0\x80.", "???.", "???."},                            // surrogate
      {"\xF4\x90\x80\x80", "????", "????"},                         // past U+10FFFF
      {"\x80\xBF", "??", "??"},                                     // lone continuation bytes
      {"\xFF", "?", "?"},
      {"\xD0\x9E\xD0", "\xCE?", "\xD0\x9E?"},                       // "О" then a cut sequence
      {"caf\xC3\xA9", "caf?", "caf\xC3\xA9"},                       // é: no Windows-1251 byte
      {"\xF0\x9F\x98\x80.", "?.", "\xF0\x9F\x98\x80."},             // emoji
      {"\xE2\x82\xAC", "\x88", "\xE2\x82\xAC"},                     // euro sign
      {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToBoundary(c.in, CodePage::Cp1251), c.cp1251) << c.in;
    EXPECT_EQ(ToBoundary(c.in, CodePage::Utf8), c.utf8) << c.in;
  }
}

TEST(BoundaryText, RoundTripOfEveryWindows1251Byte) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // unassigned
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(ToBoundary(FromBoundary(one, CodePage::Cp1251), CodePage::Cp1251), one) << b;
  }
  EXPECT_EQ(FromBoundary("\xCE\xF2", CodePage::Utf8), "\xCE\xF2");
}

TEST(BoundaryText, FirstCharactersNeverSplitASequence) {
  EXPECT_EQ(FirstCharacters("\xD0\x90\xD0\x91\xD0\x92", 2), "\xD0\x90\xD0\x91");
  EXPECT_EQ(FirstCharacters("ab", 5), "ab");
}

}  // namespace
}  // namespace fnk::platform
