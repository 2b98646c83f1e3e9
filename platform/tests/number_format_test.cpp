/*
 * Checks the locale-free formatting functions and the strict parsers, including that a global
 * locale with digit grouping changes neither what is written nor what is read.
 */
#include "fnk/platform/number_format.hpp"

#include <gtest/gtest.h>

#include <locale>

namespace fnk::platform {
namespace {

TEST(NumberFormat, Formats) {
  EXPECT_EQ(FormatUnsigned(0), "0");
  EXPECT_EQ(FormatUnsigned(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(FormatSigned(-13), "-13");
  EXPECT_EQ(FormatHex(0), "0");
  EXPECT_EQ(FormatHex(0xBEEF), "BEEF");
  EXPECT_EQ(FormatZeroPadded(88, 10), "0000000088");
  EXPECT_EQ(FormatZeroPadded(12345, 3), "12345");
}

// A host's global locale with digit grouping must not reach our numbers.
TEST(NumberFormat, IgnoresGlobalLocale) {
  // This numpunct facet groups digits by three with "." as the separator, so a stream using the
  // global locale would write 1234567 as "1.234.567".
  struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // std::locale::global returns the previous locale, which is kept so it can be restored at the
  // end; the new locale takes ownership of the facet.
  const std::locale old = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  EXPECT_EQ(FormatUnsigned(1234567), "1234567");
  std::uint64_t v = 0;
  EXPECT_TRUE(ParseDigits("1234567", 9999999, v));
  EXPECT_EQ(v, 1234567u);
  std::locale::global(old);
}

TEST(NumberFormat, StrictDigits) {
  struct Case {
    const char* text;
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  } cases[] = {
      {"0", 10, true, 0},          {"0000000088", 4294967295u, true, 88},
      {"4294967295", 4294967295u, true, 4294967295u},
      {"4294967296", 4294967295u, false, 0},
      {"", 10, false, 0},          {"-1", 10, false, 0},
      {"+1", 10, false, 0},        {" 1", 10, false, 0},
      {"1 ", 10, false, 0},        {"1a", 10, false, 0},
      {"99999999999999999999999", UINT64_MAX, false, 0},
  };
  // The failing cases cover a value above max, empty text, a sign, a blank on either side, a
  // trailing letter, and a value past the 64-bit range.
  for (const auto& c : cases) {
    // v starts at a non-zero value, but it is only compared when the parse is expected to succeed.
    std::uint64_t v = 12345;
    EXPECT_EQ(ParseDigits(c.text, c.max, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  std::uint64_t v = 0;
  // The view holds four bytes, so the NUL in the middle must be rejected rather than taken as the
  // end of the text.
  EXPECT_FALSE(ParseDigits(std::string_view("12\0" "3", 4), 1000, v));  // NUL inside
}

TEST(NumberFormat, Signed) {
  std::int64_t v = 0;
  EXPECT_TRUE(ParseSigned("-5", -10, 10, v));
  EXPECT_EQ(v, -5);
  EXPECT_TRUE(ParseSigned("-9223372036854775808", INT64_MIN, 0, v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(ParseSigned("-11", -10, 10, v));
  EXPECT_FALSE(ParseSigned("-", -10, 10, v));
  EXPECT_FALSE(ParseSigned("--1", -10, 10, v));
  // This value is one more than INT64_MAX, and it is refused even with the widest range.
  EXPECT_FALSE(ParseSigned("9223372036854775808", INT64_MIN, INT64_MAX, v));
}

}  // namespace
}  // namespace fnk::platform
