// The IPv4 text exports and the adapter text rules.
#include <gtest/gtest.h>

#include <string>

#include "fnktools.h"
#include "network/adapter_addresses.hpp"

namespace {

// Each row runs all three exports on one text. An invalid text reads as all ones, so it gives
// 4294967295, and its subnet equals the mask.
TEST(AddressText, ValidDecimalAndSubnetByTable) {
  struct Case {
    const char* text;
    int valid;
    const char* decimal;
    const char* subnet;  // with the mask 255.255.255.0
  } cases[] = {
      {"10.0.0.1", 1, "167772161", "10.0.0.0"},
      {"192.168.1.10", 1, "3232235786", "192.168.1.0"},
      {"0.0.0.1", 1, "1", "0.0.0.0"},
      {"0.0.0.0", 0, "0", "0.0.0.0"},
      {"255.255.255.255", 0, "4294967295", "255.255.255.0"},
      {"abc", 0, "4294967295", "255.255.255.0"},
      {"", 0, "4294967295", "255.255.255.0"},
      {"10", 1, "10", "0.0.0.0"},                    // a: 0.0.0.10
      {"127.1", 1, "2130706433", "127.0.0.0"},       // a.b
      {"1.2.3", 1, "16908291", "1.2.0.0"},           // a.b.c
      {"1.2.65535", 1, "16973823", "1.2.255.0"},     // c fills 16 bits
      {"010.0.0.1", 1, "134217729", "8.0.0.0"},      // octal
      {"08.1.1.1", 0, "4294967295", "255.255.255.0"},
      {"0x0A.0.0.1", 1, "167772161", "10.0.0.0"},    // hexadecimal
      {"0x7f.1", 1, "2130706433", "127.0.0.0"},
      {"0xffffffff", 0, "4294967295", "255.255.255.0"},
      {"4294967296", 0, "4294967295", "255.255.255.0"},
      {"256.1.1.1", 0, "4294967295", "255.255.255.0"},
      {"1.2.3.4.5", 0, "4294967295", "255.255.255.0"},
      {"1..2.3", 0, "4294967295", "255.255.255.0"},
      {"1.2.3.4abc", 0, "4294967295", "255.255.255.0"},  // trailing garbage
      {"1.2.3.4 abc", 1, "16909060", "1.2.3.0"},         // the parser stops at white space
      {" 1.2.3.4", 0, "4294967295", "255.255.255.0"},
  };
  // Each answer is compared before the next export overwrites the shared buffer that the returned
  // pointer refers to.
  for (const Case& c : cases) {
    EXPECT_EQ(ip_valid(c.text), c.valid) << c.text;
    EXPECT_STREQ(get_binary_ip_as_text(c.text), c.decimal) << c.text;
    EXPECT_STREQ(get_subnet_from_ip_as_text(c.text, "255.255.255.0"), c.subnet) << c.text;
  }
}

TEST(AddressText, AnInvalidMaskKeepsTheAddress) {
  // "mask" parses as all ones, so the AND returns the address unchanged.
  EXPECT_STREQ(get_subnet_from_ip_as_text("192.168.1.10", "mask"), "192.168.1.10");
  EXPECT_STREQ(get_subnet_from_ip_as_text("192.168.1.10", "255.255.0.0"), "192.168.0.0");
  // Two invalid texts give all ones AND all ones, which is 255.255.255.255.
  EXPECT_STREQ(get_subnet_from_ip_as_text("bad", "bad"), "255.255.255.255");
}

TEST(AddressText, OneBufferForBothTexts) {
  const char* first = get_binary_ip_as_text("0.0.0.1");
  const char* second = get_subnet_from_ip_as_text("10.1.2.3", "255.0.0.0");
  // Both exports return the same buffer, so the first pointer now shows the second answer.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "10.0.0.0");
}

TEST(AdapterText, FieldsOfOneAddress) {
  using fnk::tools::AdapterAddressFields;
  EXPECT_EQ(AdapterAddressFields("192.168.1.10", "255.255.255.0"), "{{IPADDR=192.168.1.10}}{{IPMASK=255.255.255.0}}");
  // A zero mask drops the IPMASK field, and a zero address gives no fields at all.
  EXPECT_EQ(AdapterAddressFields("10.1.1.1", "0.0.0.0"), "{{IPADDR=10.1.1.1}}");
  EXPECT_EQ(AdapterAddressFields("0.0.0.0", "255.0.0.0"), "");
}

TEST(AdapterText, ALongTextIsCutAfterAWholeField) {
  using fnk::tools::CutAtWholeField;
  // Each field is 5 bytes: a limit of 10 keeps both, 9 or 5 keeps only the first, and 4 keeps
  // none.
  EXPECT_EQ(CutAtWholeField("{{a}}{{b}}", 10), "{{a}}{{b}}");
  EXPECT_EQ(CutAtWholeField("{{a}}{{b}}", 9), "{{a}}");
  EXPECT_EQ(CutAtWholeField("{{a}}{{b}}", 5), "{{a}}");
  EXPECT_EQ(CutAtWholeField("{{a}}{{b}}", 4), "");
  EXPECT_EQ(CutAtWholeField("{{a}}", 0), "");
}

}  // namespace
