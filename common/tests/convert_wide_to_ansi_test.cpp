#include "fnk/common/convert_wide_to_ansi.hpp"

#include <gtest/gtest.h>

namespace {

using fnk::common::ConvertWideToAnsi;
using fnk::platform::CodePage;

TEST(ConvertWideToAnsi, ConvertsOrSkipsNames) {
  struct Case {
    std::string name;
    CodePage page;
    bool converts;
    std::string out;
  };
  const Case cases[] = {
      {"fnkserver.exe", CodePage::Utf8, true, "fnkserver.exe"},
      {"fnkserver.exe", CodePage::Cp1251, true, "fnkserver.exe"},
      {"fnkserver\xD0\x96", CodePage::Utf8, true, "fnkserver\xD0\x96"},
      {"fnkserver\xD0\x96", CodePage::Cp1251, true, "fnkserver\xC6"},
      {"fnkserver\xE2\x9C\x93", CodePage::Utf8, true, "fnkserver\xE2\x9C\x93"},
      {"fnkserver\xE2\x9C\x93", CodePage::Cp1251, false, ""},  // no such character in Windows-1251
      {"fnkserver.ex\xFF", CodePage::Utf8, false, ""},
      {"fnkserver.ex\xFF", CodePage::Cp1251, false, ""},
      {"fnkse\xC0\x80rver", CodePage::Utf8, false, ""},  // overlong form
      // A 15-byte name that the kernel cut inside its last character.
      {"fnkserver.exe\xE2\x9C", CodePage::Utf8, true, "fnkserver.exe"},
      {"fnkserver.exe\xE2\x9C", CodePage::Cp1251, true, "fnkserver.exe"},
      {"fnkserver.exe.\xD0", CodePage::Utf8, true, "fnkserver.exe."},
      // Invalid bytes at that limit that are no cut character stay invalid.
      {"fnkserver.exe.\xFF", CodePage::Utf8, false, ""},
      {"fnkserver.exe\x9C\x9C", CodePage::Utf8, false, ""},
      {"fnkserver.ex\xE2\x9C", CodePage::Utf8, false, ""},  // 14 bytes: not cut by the kernel
      {"", CodePage::Utf8, true, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ConvertWideToAnsi(c.name, c.page, out), c.converts) << c.name;
    if (c.converts) {
      EXPECT_EQ(out, c.out) << c.name;
    }
  }
}

}  // namespace
