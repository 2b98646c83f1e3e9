/*
 * Checks the library's IPv4 text parsing and the scan list that GetDataForIPScan writes. For an
 * accepted range, the export returns the path of FN16.TMP in the output folder, and the file holds
 * numbered RANGE and IPADDR lines ending in CRLF. Refused input returns "". The last test points
 * TMPDIR at an over-long folder and expects both exports that write files to return "".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "fnk_sa_library.hpp"
#include "spine/ipv4_text.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

using testing::ReadFile;
using testing::TestFolder;

TEST(IPv4Text, OnlyCleanDottedDecimal) {
  const char* good[] = {"0.0.0.0", "10.0.0.1", "255.255.255.255", "192.168.100.9"};
  const std::uint32_t values[] = {0, 0x0A000001u, 0xFFFFFFFFu, 0xC0A86409u};
  for (std::size_t i = 0; i < std::size(good); ++i) {
    std::uint32_t value = 1;
    EXPECT_TRUE(ParseIPv4(good[i], value)) << good[i];
    EXPECT_EQ(value, values[i]) << good[i];
    EXPECT_EQ(FormatIPv4(value), good[i]);
  }
  // Refused forms include missing or extra parts, octets over 255, leading zeros, blanks, signs,
  // hex, a bare integer, a trailing newline, a prefix length and trailing junk.
  const char* bad[] = {"", "10.0.0", "10.0.0.1.", "10.0.0.256", "10.0.0.01", "010.0.0.1", " 10.0.0.1",
                       "10.0.0.1 ", "+10.0.0.1", "10.0.0.-1", "0x0a.0.0.1", "10..0.1", "167772161",
                       "10.0.0.1\n", "10.0.0.1000", "1.2.3.4/8", "10.0.0.1x"};
  for (const char* text : bad) {
    // A failed parse must leave the output value at 7.
    std::uint32_t value = 7;
    EXPECT_FALSE(ParseIPv4(text, value)) << text;
    EXPECT_EQ(value, 7u) << text;
  }
}

// Ends every line with CRLF, as the library writes them. An empty list gives "".
std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string(line) + "\r\n";
  return out;
}

TEST(ScanList, FilesThroughTheExport) {
  testing::FnkSaLibrary lib;
  struct Case {
    const char* start;
    const char* end;
    unsigned block;
    const char* result;  // "path" or ""
    std::string file;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.10", 4, "path",
       Lines({"1RANGE={{1}}{{10.0.0.1}}{{10.0.0.4}}", "2IPADDR={{1}}{{1}}{{10.0.0.1}}",
              "3IPADDR={{1}}{{2}}{{10.0.0.2}}", "4IPADDR={{1}}{{3}}{{10.0.0.3}}", "5IPADDR={{1}}{{4}}{{10.0.0.4}}",
              "6RANGE={{2}}{{10.0.0.5}}{{10.0.0.8}}", "7IPADDR={{2}}{{1}}{{10.0.0.5}}",
              "8IPADDR={{2}}{{2}}{{10.0.0.6}}", "9IPADDR={{2}}{{3}}{{10.0.0.7}}", "10IPADDR={{2}}{{4}}{{10.0.0.8}}",
              "11RANGE={{3}}{{10.0.0.9}}{{10.0.0.10}}", "12IPADDR={{3}}{{1}}{{10.0.0.9}}",
              "13IPADDR={{3}}{{2}}{{10.0.0.10}}"})},
      {"10.0.0.250", "10.0.1.5", 100, "path",
       Lines({"1RANGE={{1}}{{10.0.0.250}}{{10.0.1.5}}", "2IPADDR={{1}}{{1}}{{10.0.0.250}}",
              "3IPADDR={{1}}{{2}}{{10.0.0.251}}", "4IPADDR={{1}}{{3}}{{10.0.0.252}}",
              "5IPADDR={{1}}{{4}}{{10.0.0.253}}", "6IPADDR={{1}}{{5}}{{10.0.0.254}}",
              "7IPADDR={{1}}{{6}}{{10.0.0.255}}", "8IPADDR={{1}}{{7}}{{10.0.1.0}}", "9IPADDR={{1}}{{8}}{{10.0.1.1}}",
              "10IPADDR={{1}}{{9}}{{10.0.1.2}}", "11IPADDR={{1}}{{10}}{{10.0.1.3}}",
              "12IPADDR={{1}}{{11}}{{10.0.1.4}}", "13IPADDR={{1}}{{12}}{{10.0.1.5}}"})},
      {"10.0.0.7", "10.0.0.7", 4, "path", Lines({"1RANGE={{1}}{{10.0.0.7}}{{10.0.0.7}}", "2IPADDR={{1}}{{1}}{{10.0.0.7}}"})},
      {"10.0.0.7", "10.0.0.6", 4, "path", ""},
      {"10.0.0.7", "10.0.0.1", 4, "path", ""},
      {"255.255.255.254", "255.255.255.255", 1, "path",
       Lines({"1RANGE={{1}}{{255.255.255.254}}{{255.255.255.254}}", "2IPADDR={{1}}{{1}}{{255.255.255.254}}",
              "3RANGE={{2}}{{255.255.255.255}}{{255.255.255.255}}", "4IPADDR={{2}}{{1}}{{255.255.255.255}}"})},
      {"10.0.0.1", "10.0.0.3", 4294967295u, "path",
       Lines({"1RANGE={{1}}{{10.0.0.1}}{{10.0.0.3}}", "2IPADDR={{1}}{{1}}{{10.0.0.1}}",
              "3IPADDR={{1}}{{2}}{{10.0.0.2}}", "4IPADDR={{1}}{{3}}{{10.0.0.3}}"})},
      {"10.0.0.1", "10.0.0.10", 0, "", ""},
      {"10.0.0.01", "10.0.0.10", 4, "", ""},
      {"10.0.0.1", "10.0.0.10;rm", 4, "", ""},
      {"10.0.0.1", "", 4, "", ""},
      {"0.0.0.0", "255.255.255.255", 256, "", ""},
      {"10.0.0.0", "11.0.0.0", 256, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + std::to_string(c.block));
    TestFolder folder;
    const std::string path = folder.Output() + "/FN16.TMP";
    testing::WriteFile(folder.Path() + "/x", "");
    const auto start = std::chrono::steady_clock::now();
    // The call is timed, so a refused range cannot write its lines first and then fail.
    const std::string result = lib.GetDataForIPScan(c.start, c.end, c.block);
    // A refused range writes nothing: far below the time of its 2^24 and more lines (also on a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    if (std::string(c.result) == "path") {
      EXPECT_EQ(result, path);
      EXPECT_EQ(ReadFile(path), c.file);
    } else {
      EXPECT_EQ(result, "");
    }
  }
}

TEST(ScanList, LargestRangeIsWrittenWholly) {
  testing::FnkSaLibrary lib;
  TestFolder folder;
  // 65536 addresses in one block; 2^24 + 1 addresses are refused above.
  const std::string result = lib.GetDataForIPScan("10.0.0.0", "10.0.255.255", 65536);
  ASSERT_EQ(result, folder.Output() + "/FN16.TMP");
  const std::string text = ReadFile(result);
  // 65536 addresses in one block give 1 RANGE line and 65536 IPADDR lines, 65537 in all. The last
  // line is 5+7+5+9+16+2 = 44 bytes, so finding it at size-44 proves it ends the file.
  EXPECT_EQ(text.rfind("65537IPADDR={{1}}{{65536}}{{10.0.255.255}}\r\n"), text.size() - 44);
}

TEST(SmallExports, InetAddrStrAndDoSleep) {
  testing::FnkSaLibrary lib;
  TestFolder folder;
  const char* path = lib.GetDataForIPScan("10.0.0.1", "10.0.0.2", 1);
  ASSERT_NE(std::string(path), "");
  // inet_addrStr returns the same buffer that GetDataForIPScan returned, now cleared. At least its
  // first 300 bytes must be zero.
  const char* empty = lib.inet_addrStr();
  EXPECT_EQ(empty, path);
  EXPECT_STREQ(empty, "");
  for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(empty[i], '\0');
  const auto start = std::chrono::steady_clock::now();
  // Negative and zero waits return at once.
  lib.DoSleep(-5);
  lib.DoSleep(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace fnk::sa

namespace fnk::sa {
namespace {

TEST(OutputThroughTheExports, TooLongTemporaryFolderGivesEmpty) {
  testing::FnkSaLibrary lib;
  TestFolder folder;
  std::string deep = folder.Path();
  while (deep.size() < 255) {
    // Each step appends "/" and up to 41 'd's, min(40, 255-size)+1, until the folder path is at
    // least 255 characters long.
    deep += "/" + std::string(std::min<std::size_t>(40, 255 - deep.size()) + 1, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  setenv("TMPDIR", deep.c_str(), 1);
  EXPECT_STREQ(lib.GetDataForIPScan("10.0.0.1", "10.0.0.2", 1), "");
  EXPECT_STREQ(lib.GetIPRouteTable(), "");
}

}  // namespace
}  // namespace fnk::sa
