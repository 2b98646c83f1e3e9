// Brace lists, string SIDs and the user search filters.
#include <gtest/gtest.h>

#include "paths/guid_list.hpp"
#include "userparams/sid_string.hpp"
#include "userparams/user_filter.hpp"

namespace fnk::tools {
namespace {

// Spaces inside a run are kept, and text outside the braces is an entry too, as in "x".
TEST(BraceList, EntriesBetweenBraces) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"{{user1}}{{user2}}", {"user1", "user2"}},
      {"bare", {"bare"}},
      {"{{}}", {}},
      {"", {}},
      {"{{a b }}x{y}}}", {"a b ", "x", "y"}},
      {"}}{{", {}},
      {"{{one}}{{}}{{two}}", {"one", "two"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitBraceList(c.text), c.entries) << c.text;
}

TEST(StringSid, ParsesOrRefuses) {
  // Revision 1 and five sub-authorities after authority 5; then 21, 1, 2, 3 and 1000,
  // little-endian (1000 is E8 03).
  const std::string domain_user = std::string("\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00", 12) +
                                  std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\xE8\x03\x00\x00", 16);
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"S-1-5-21-1-2-3-1000", true, domain_user},
      {"s-1-5-21-1-2-3-1000", true, domain_user},
      {"S-1-1-0", true, std::string("\x01\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12)},
      {"S-1-0x000000000005-18", true, std::string("\x01\x01\x00\x00\x00\x00\x00\x05\x12\x00\x00\x00", 12)},
      {"S-1-5", true, std::string("\x01\x00\x00\x00\x00\x00\x00\x05", 8)},
      {"S-1-5-4294967295", true, std::string("\x01\x01\x00\x00\x00\x00\x00\x05\xFF\xFF\xFF\xFF", 12)},
      {"S-1-5-4294967296", false, ""},
      {"S-2-5-18", false, ""},
      {"S-1-5--18", false, ""},
      {"S-1-5-18-", false, ""},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true, ""},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false, ""},
      {"BA", false, ""},
      {"WD", false, ""},
      {"S-1-5-+18", false, ""},
      {"S-1-5- 18", false, ""},
      {"S-1-0x1000000000000-1", false, ""},
      {"S-1-4294967296-1", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> sid = ParseStringSid(c.text);
    EXPECT_EQ(sid.has_value(), c.ok) << c.text;
    if (sid && !c.bytes.empty()) {
      EXPECT_EQ(*sid, c.bytes) << c.text;
    }
  }
  // Fifteen sub-authorities: 8 header bytes plus 15 times 4 gives 68.
  EXPECT_EQ(ParseStringSid("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15")->size(), 8u + 15 * 4);
}

TEST(UserFilter, EscapedAndBounded) {
  EXPECT_EQ(UserFilterByName("a*(b)\\"), "(&(objectCategory=person)(objectClass=user)(cn=a\\2a\\28b\\29\\5c))");
  EXPECT_EQ(EscapeSidBytes(std::string("\x01\xAB\x00", 3)), "\\01\\AB\\00");
  // 28 bytes give 84 characters; the filter fits
  const std::string sid28 = EscapeSidBytes(std::string(28, '\x01'));
  EXPECT_EQ(sid28.size(), 84u);
  EXPECT_FALSE(UserFilterBySid(sid28).empty());
  // 259 UTF-16 units fit, 260 do not
  const std::string prefix = "(&(objectCategory=person)(objectClass=user)(cn=";
  // Room for the name is the limit minus the prefix and the closing "))".
  const std::size_t room = 259 - prefix.size() - 2;
  EXPECT_FALSE(UserFilterByName(std::string(room, 'x')).empty());
  EXPECT_TRUE(UserFilterByName(std::string(room + 1, 'x')).empty());
  // a character outside the BMP counts twice
  EXPECT_TRUE(UserFilterByName(std::string(room - 1, 'x') + "\xF0\x9F\x98\x80").empty());
  EXPECT_FALSE(UserFilterByName(std::string(room - 1, 'x') + "\xD0\x96").empty());
}

}  // namespace
}  // namespace fnk::tools
