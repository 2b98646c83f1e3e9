/*
 * Checks the three fixed layouts of CivilTime, the conversion of seconds since the epoch to UTC,
 * and which texts ParseIsoBasic accepts.
 */
#include "fnk/platform/time_format.hpp"

#include <gtest/gtest.h>

namespace fnk::platform {
namespace {

TEST(TimeFormat, Forms) {
  const CivilTime t{2022, 12, 8, 12, 48, 13};
  EXPECT_EQ(FormatSimple(t), "2022-Dec-08 12:48:13");
  EXPECT_EQ(FormatIsoBasic(t), "20221208T124813");
  EXPECT_EQ(FormatDigits14(t), "20221208124813");
  EXPECT_EQ(FormatSimple(CivilTime{2023, 1, 2, 3, 4, 5}), "2023-Jan-02 03:04:05");
}

TEST(TimeFormat, UtcConversion) {
  CivilTime t;
  // 1670503693 seconds after the epoch is the same moment as the fields used in Forms above.
  ASSERT_TRUE(ToUtc(1670503693, t));
  EXPECT_EQ(FormatIsoBasic(t), "20221208T124813");
  ASSERT_TRUE(ToUtc(0, t));
  EXPECT_EQ(FormatSimple(t), "1970-Jan-01 00:00:00");
}

TEST(TimeFormat, ParseIsoBasic) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"20221208T124813", true},  {"20221208T124813,123", true}, {"20221208T124813.5", true},
      {"20240229T000000", true},  {"20230229T000000", false},    {"20221308T124813", false},
      {"20221208T244813", false}, {"20221208 124813", false},    {"2022120T8124813", false},
      {"20221208T124813,", false}, {"20221208T124813Z", false},  {"", false},
      {"not-a-date-line", false}, {"20221208T12481", false},
  };
  // Accepted: a fraction after "," or ".", and a leap day in 2024. Refused: 29 February 2023,
  // month 13, hour 24, a blank in place of "T", a misplaced "T", an empty fraction, a trailing
  // "Z", and short seconds.
  for (const auto& c : cases) {
    CivilTime t;
    EXPECT_EQ(ParseIsoBasic(c.text, t), c.ok) << c.text;
  }
  CivilTime t;
  // The fraction is dropped, not rounded: ",999" still gives second 13.
  ASSERT_TRUE(ParseIsoBasic("20221208T124813,999", t));
  EXPECT_TRUE((t == CivilTime{2022, 12, 8, 12, 48, 13}));
}

}  // namespace
}  // namespace fnk::platform
