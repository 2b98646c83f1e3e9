// A host that sets a global locale with digit grouping changes no byte that
// the core writes: frame headers, payload text, records and log lines.
#include <clocale>
#include <cstring>
#include <locale>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "frame/frame_header.hpp"
#include "log/log.hpp"
#include "codec/gzip_reader.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

// Groups every three digits with a non-breaking blank, as ru_RU does.
struct GroupingPunct : std::numpunct<char> {
  // Latin-1 non-breaking space, so any number formatted through this facet shows the byte 0xA0
  // between groups.
  char do_thousands_sep() const override { return '\xa0'; }
  // One group size of three digits, repeated for every further group.
  std::string do_grouping() const override { return "\3"; }
  char do_decimal_point() const override { return ','; }
};

class GroupingLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // std::locale::global returns the locale it replaces; TearDown puts it back so later tests run
    // under the previous global locale.
    previous_ = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    std::ostringstream probe;
    probe << 1234567;
    // A default-constructed stream picks up the new global locale, so this proves the grouping is
    // in force before the core is tested.
    ASSERT_EQ(probe.str(), "1\xa0" "234\xa0" "567");  // the host's locale is in force
  }
  void TearDown() override { std::locale::global(previous_); }
  std::locale previous_;
};

TEST_F(GroupingLocaleTest, FramesPayloadsAndRecordsAreUnchanged) {
  const std::string dir = test::MakeDir("grouping");
  const std::string body(12345, 'b');
  test::WriteFile(dir + "/f.bin", std::string(1234567, 'f'));
  const auto message = Message::CreateDecoded({"127.0.0.1", 12345}, {2022, 12, 8, 12, 48, 13}, body,
                                              {dir + "/f.bin"});
  const std::string frame = SerializeFrame(MessageTag, message);
  // The masked header is 20 bytes: the 10-character tag followed by 10 digits; a grouped length
  // would bring 0xA0 bytes into it.
  std::string header(frame.substr(0, 20));
  for (char& c : header) c = static_cast<char>(c ^ HeaderMask);
  EXPECT_TRUE(std::regex_match(header, std::regex("FNKTR3XXXX[0-9]{10}"))) << header;

  GzipReader reader(std::string_view(frame).substr(20));
  std::string text;
  for (auto chunk = reader.Peek(); !chunk.empty(); chunk = reader.Peek()) {
    text += chunk;
    reader.Consume(chunk.size());
  }
  // "20221208T124813\n" is 16 bytes and "12345\n" 6, giving 22; grouped, the size would read
  // "12\xa0" "345".
  EXPECT_EQ(text.substr(0, 22), "20221208T124813\n12345\n");
  EXPECT_EQ(text.substr(22 + body.size(), 25), "\n1\n\"f.bin\"\n1234567\nffffff");

  SetTempDir(test::MakeDir("grouping-recv"));
  const auto received = DeserializeMessage(std::string_view(frame).substr(20));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Body(), body);
  received->SetAddress({"127.0.0.1", 12345});
  const std::string head =
      "SOCKET:55:55:127.0.0.1:12345" + std::string(36, ' ') + ";FNKCS001  ;20221208124813;1         ;";
  EXPECT_EQ(received->ToText().substr(0, head.size()), head);
}

TEST_F(GroupingLocaleTest, TheCLocaleIsNeverTouched) {
  // Copied at once, because the text setlocale returns may be overwritten by later calls.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  InitTempDir();
  SetTempDir(test::MakeDir("c-locale"));
  DeserializeMessage(test::Gzip("20221208T124813\n1\nb\n1\n\"x.txt\"\n1\nx"));
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}

TEST_F(GroupingLocaleTest, LogLinesAreUnchanged) {
  const std::string log = test::TestDir() + "/grouping.log";
  SetLogPath(log);
  LogAddrCode("Error in reading header!", {"10.0.0.1", 54321}, std::error_code(1234, std::generic_category()));
  CloseLog();
  const auto lines = test::LogLines(log);
  // "Logging started.", the error line, then the empty line that CloseLog writes.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2} Logging started\.)")));
  EXPECT_NE(lines[1].find(" Error in reading header! Address: 10.0.0.1:54321. Code: 1234 ("), std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace transport
