/*
 * Checks the Windows-1251 table against iconv, the cases Utf8ToCp1251 refuses, the two cutting
 * functions, and how FNK_CODEPAGE selects a code page. The environment test sets and unsets
 * FNK_CODEPAGE in the running process and leaves it unset at the end.
 */
#include "fnk/platform/codepage.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>

namespace fnk::platform {
namespace {

// Our table against the C library's own Windows-1251 converter, byte by byte.
TEST(CodePage, TableAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  // The test is skipped rather than failed when the C library has no converter for this code page.
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP1251 module";
  for (int b = 1; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inleft = 1, outleft = sizeof out;
    // When iconv fails on a byte, that byte counts as unassigned; the test then requires it to be
    // 0x98 and our output to be "_".
    const bool known = iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1);
    const std::string ours = Cp1251ToUtf8(std::string_view(in, 1));
    if (!known) {
      EXPECT_EQ(b, 0x98);
      EXPECT_EQ(ours, "_");
      continue;
    }
    EXPECT_EQ(ours, std::string(out, sizeof out - outleft)) << "byte " << b;
    std::string back;
    // ASSERT stops the test at the first byte that does not convert back.
    ASSERT_TRUE(Utf8ToCp1251(ours, back)) << "byte " << b;
    EXPECT_EQ(back, std::string(in, 1));
  }
  iconv_close(cd);
}

TEST(CodePage, Utf8ToCp1251Refusals) {
  std::string out;
  EXPECT_TRUE(Utf8ToCp1251("\xD0\x9E\xD1\x82\xD1\x87\xD0\xB5\xD1\x82.txt", out));  // "Отчет.txt"
  EXPECT_EQ(out, "\xCE\xF2\xF7\xE5\xF2.txt");
  EXPECT_FALSE(Utf8ToCp1251("caf\xC3\xA9", out));      // é has no Windows-1251 byte
  EXPECT_FALSE(Utf8ToCp1251("bad\xD0", out));          // cut sequence
  EXPECT_FALSE(Utf8ToCp1251("\xC0\xAF", out));         // overlong "/"
  EXPECT_FALSE(Utf8ToCp1251("\xED\xA0\x80", out));     // surrogate
}

TEST(CodePage, Cuts) {
  const std::string text = "\xD0\x90\xD0\x91\xD0\x92";  // "АБВ"
  EXPECT_EQ(CutCharacters(text, 2, CodePage::Utf8), "\xD0\x90\xD0\x91");
  EXPECT_EQ(CutCharacters("abc", 2, CodePage::Cp1251), "ab");
  EXPECT_EQ(CutCharacters("ab", 5, CodePage::Utf8), "ab");
  // Three bytes would end inside the second two-byte sequence, so the cut steps back to 2 bytes.
  EXPECT_EQ(CutUtf8Bytes(text, 3), "\xD0\x90");
  EXPECT_EQ(CutUtf8Bytes(text, 4), "\xD0\x90\xD0\x91");
  EXPECT_EQ(CutUtf8Bytes("abc", 10), "abc");
}

TEST(CodePage, Environment) {
  struct Case {
    const char* value;
    CodePage expected;
  } cases[] = {{nullptr, CodePage::Utf8},   {"UTF-8", CodePage::Utf8},
               {"cp1251", CodePage::Cp1251}, {"Windows-1251", CodePage::Cp1251},
               {"1251", CodePage::Cp1251},   {"koi8-r", CodePage::Utf8}};
  // Case is ignored, and koi8-r, which is not a known name, falls back to UTF-8.
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("FNK_CODEPAGE");
    } else {
      setenv("FNK_CODEPAGE", c.value, 1);
    }
    EXPECT_EQ(CodePageFromEnvironment(), c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv("FNK_CODEPAGE");
}

}  // namespace
}  // namespace fnk::platform
