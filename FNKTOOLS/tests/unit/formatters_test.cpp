/*
 * Tests the text formatters that turn directory attribute values into output text. Each value is
 * held as a Column of name, AdsType and raw value strings. The formatters cover GUIDs, SIDs, file
 * times, UTC times, booleans, integers and strings, and FormatColumn picks one of them by
 * attribute name and type. The fixture pins TZ to UTC before every test, so time results do not
 * depend on the host. The byte constants carry the text each one is expected to produce.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "text/column_format.hpp"
#include "text/guid_text.hpp"
#include "text/sid_text.hpp"
#include "text/time_text.hpp"

namespace fnk::tools {
namespace {

using directory::AdsType;
using platform::CodePage;

class Formatters : public ::testing::Test {
 protected:
  // tzset is needed after setenv so the local-time conversion sees the new zone. Resetting here
  // also undoes the Moscow zone set by a later test.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

Column Col(const char* name, AdsType type, std::vector<std::string> values) { return {name, type, std::move(values)}; }

// objectGUID b0bed963-26e7-4bcd-89c3-80a03342def0 as the directory stores it.
const std::string kGuidOctets("\x63\xd9\xbe\xb0\xe7\x26\xcd\x4b\x89\xc3\x80\xa0\x33\x42\xde\xf0", 16);
// S-1-5-21-4085445179-3855093643-1481231011-1102
const std::string kSidOctets(
    "\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\x3b\xf2\x82\xf3\x8b\x0f\xc8\xe5\xa3\xca\x49\x58\x4e\x04\x00\x00",
    28);

// GuidToText needs at least 16 bytes and reads only the first 16. It writes upper case inside
// braces. With true, FormatGuidColumn joins every value with ';'.
TEST_F(Formatters, GuidFromKnownBytes) {
  EXPECT_EQ(GuidToText(kGuidOctets), "{B0BED963-26E7-4BCD-89C3-80A03342DEF0}");
  EXPECT_EQ(GuidToText("short"), "");
  EXPECT_EQ(GuidToText(kGuidOctets.substr(0, 15)), "");
  EXPECT_EQ(GuidToText(kGuidOctets + "trailing bytes"), "{B0BED963-26E7-4BCD-89C3-80A03342DEF0}");  // first 16
  EXPECT_EQ(FormatGuidColumn(Col("ObjectGUID", AdsType::OctetString, {kGuidOctets, kGuidOctets}), true),
            "{B0BED963-26E7-4BCD-89C3-80A03342DEF0};{B0BED963-26E7-4BCD-89C3-80A03342DEF0}");
}

// Data1 is read little-endian from the first four bytes, so bytes bc 0a give 0xABC and print as
// "0ABC" before the first hyphen. No braces are added. Called without bytes, it makes a new value
// on each call.
TEST_F(Formatters, MakeGuidTextAndItsPrefix) {
  std::string abc(16, '\0');
  abc[0] = '\xbc';
  abc[1] = '\x0a';  // Data1 0xABC
  EXPECT_EQ(MakeGuidText(abc).substr(0, 5), "0ABC-");
  std::string big = abc;
  big[0] = '\x4d', big[1] = '\x3c', big[2] = '\x2b', big[3] = '\x1a';  // 0x1A2B3C4D
  EXPECT_EQ(MakeGuidText(big).substr(0, 3), "1A2");
  EXPECT_EQ(MakeGuidText(kGuidOctets), "B0BED963-26E7-4BCD-89C3-80A03342DEF0");
  EXPECT_NE(MakeGuidText(), MakeGuidText());
}

// The revision byte must be 1 and the length must be 8 plus 4 per sub-authority. Here the
// authority 01 00 00 00 00 00 prints in hex as 0x010000000000, while authority 1 prints as decimal
// "S-1-1".
TEST_F(Formatters, SidFromKnownBytes) {
  EXPECT_EQ(SidToText(kSidOctets), "S-1-5-21-4085445179-3855093643-1481231011-1102");
  EXPECT_EQ(SidToText(std::string("\x01\x00\x00\x00\x00\x00\x00\x01", 8)), "S-1-1");
  EXPECT_EQ(SidToText(std::string("\x01\x01\x01\x00\x00\x00\x00\x00\x07\x00\x00\x00", 12)), "S-1-0x010000000000-7");
  EXPECT_EQ(SidToText(kSidOctets.substr(0, 27)), "");           // length does not match the count
  EXPECT_EQ(SidToText(std::string("\x02\x00\x00\x00\x00\x00\x00\x01", 8)), "");  // revision
  // the last value remains
  EXPECT_EQ(FormatSidColumn(Col("objectSid", AdsType::OctetString, {"x", kSidOctets})),
            "S-1-5-21-4085445179-3855093643-1481231011-1102");
}

// Ticks count 100 ns steps, and 116444736000000000 is the Unix epoch, printed as YYYYMMDDhhmmss.
// In the column, the leading "0" adds nothing, while the inner "0" leaves an empty field between
// the two times.
TEST_F(Formatters, FileTimes) {
  struct Case {
    std::int64_t ticks;
    const char* text;
  } cases[] = {
      {0, ""},
      {INT64_MIN, ""},                            // not a time (and no overflow)
      {-1, ""},
      {INT64_MAX, ""},                            // accountExpires "never"
      {0x01D8F1A2FFFFFFFFLL, ""},                  // low half all ones
      {116444736000000000LL, "19700101000000"},
      {133150000000000000LL, "20221208190640"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTimeText(c.ticks), c.text) << c.ticks;
  EXPECT_EQ(FormatFileTimeColumn(Col("pwdLastSet", AdsType::LargeInteger, {"0", "116444736000000000", "0", "116444736000000000"}), true),
            "19700101000000;;19700101000000");
}

// Both the four-digit-year form and the two-digit form ("22" becomes 2022) are read. Impossible
// calendar dates are refused, including 29 February outside a leap year. Under Moscow time,
// 12:48:13Z prints as 15:48:13. The column formatter keeps only the last value.
TEST_F(Formatters, UtcTimesAreLocalTime) {
  EXPECT_EQ(UtcTimeText("20221208124813.0Z"), "20221208124813");
  EXPECT_EQ(UtcTimeText("221208124813Z"), "20221208124813");
  for (const char* not_a_date : {"garbage", "20230231000000.0Z", "20230229000000.0Z", "230431000000Z",
                                 "20231301000000.0Z", "20230100000000.0Z", "20230101240000.0Z"}) {
    EXPECT_EQ(UtcTimeText(not_a_date), "") << not_a_date;
  }
  EXPECT_EQ(UtcTimeText("20240229000000.0Z"), "20240229000000");  // a leap day
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  EXPECT_EQ(UtcTimeText("20221208124813.0Z"), "20221208154813");
  EXPECT_EQ(FormatUtcTimeColumn(Col("whenChanged", AdsType::UtcTime, {"20200101000000.0Z", "20221208124813.0Z"})),
            "20221208154813");
}

// With false, only the first value is kept. Integer columns print as unsigned 32-bit, so
// -2147483646 + 2^32 = 2147483650, while large integers stay signed. An empty integer column reads
// as 0. In Cp1251, each character with no code becomes one '?'.
TEST_F(Formatters, BooleansIntegersAndStrings) {
  Column flags = Col("isDeleted", AdsType::Boolean, {"TRUE", "FALSE"});
  EXPECT_EQ(FormatBooleanColumn(flags, true), "TRUE;FALSE");
  EXPECT_EQ(FormatBooleanColumn(flags, false), "TRUE");
  EXPECT_EQ(FormatIntegerColumn(Col("groupType", AdsType::Integer, {"-2147483646"}), false), "2147483650");
  EXPECT_EQ(FormatLargeIntegerColumn(Col("uSNChanged", AdsType::LargeInteger, {"-5", "9"}), true), "-5;9");
  EXPECT_EQ(GetIntegerColumnValue(Col("userAccountControl", AdsType::Integer, {"514"})), 514u);
  EXPECT_EQ(GetIntegerColumnValue(Col("userAccountControl", AdsType::Integer, {})), 0u);
  Column names = Col("cn", AdsType::CaseIgnoreString, {"Иван", "b"});
  EXPECT_EQ(FormatStringColumn(names, true, CodePage::Utf8), "Иван;b");
  EXPECT_EQ(FormatStringColumn(names, false, CodePage::Cp1251), "\xc8\xe2\xe0\xed");
  EXPECT_EQ(FormatStringColumn(Col("cn", AdsType::CaseIgnoreString, {"日本"}), false, CodePage::Cp1251), "??");
}

// The formatter is chosen by name before type. distinguishedName loses its "\\," escape but
// manager keeps it. userPrincipalName is cut at '@'. objectSid and ParentGuid get decoded, other
// octet strings and Other types give "". lastLogon is a file time while uSNChanged stays a number.
TEST_F(Formatters, TypeRule) {
  struct Case {
    Column column;
    std::string text;
  } cases[] = {
      {Col("distinguishedName", AdsType::DnString, {"CN=a\\,b,DC=x"}), "CN=a,b,DC=x"},
      {Col("manager", AdsType::DnString, {"CN=a\\,b,DC=x"}), "CN=a\\,b,DC=x"},
      {Col("userPrincipalName", AdsType::CaseIgnoreString, {"alice@corp"}), "alice"},
      {Col("mail", AdsType::CaseIgnoreString, {"alice@corp"}), "alice@corp"},
      {Col("objectSid", AdsType::OctetString, {kSidOctets}), "S-1-5-21-4085445179-3855093643-1481231011-1102"},
      {Col("ParentGuid", AdsType::OctetString, {kGuidOctets}), "{B0BED963-26E7-4BCD-89C3-80A03342DEF0}"},
      {Col("logonHours", AdsType::OctetString, {"\x01"}), ""},
      {Col("lastLogon", AdsType::LargeInteger, {"116444736000000000"}), "19700101000000"},
      {Col("uSNChanged", AdsType::LargeInteger, {"116444736000000000"}), "116444736000000000"},
      {Col("whenChanged", AdsType::UtcTime, {"20221208124813.0Z"}), "20221208124813"},
      {Col("x", AdsType::Other, {"v"}), ""},
      {Col("b", AdsType::Boolean, {"TRUE", "FALSE"}), "TRUE;FALSE"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatColumn(c.column, CodePage::Utf8), c.text) << c.column.name;
}

}  // namespace
}  // namespace fnk::tools
