// The exports that need no transport: log level and path, temporary
// directory, deleting files.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/host_settings.hpp"
#include "log/log.hpp"
#include "net_test_support.hpp"
#include "files/temp_dir.hpp"

namespace transport::test {
namespace {

namespace fs = std::filesystem;

// SetLogLevelResult returns 0 when it takes a level and 1 when it refuses one. Level 4 is refused
// and leaves the earlier level (0) in place, while 3 is taken.
TEST(HostSettings, LogLevel) {
  EXPECT_EQ(SetLogLevelResult(0), 0);
  EXPECT_EQ(LogLevel.load(), 0);
  EXPECT_EQ(SetLogLevelResult(4), 1);
  EXPECT_EQ(LogLevel.load(), 0);
  EXPECT_EQ(SetLogLevelResult(3), 0);
  EXPECT_EQ(LogLevel.load(), 3);
}

// The cases run in order and depend on it. The first opens a log in a folder it creates, and " "
// then stops that log, which is why that file must end with "Logging stopped.\r\n". A path with
// two missing folders is refused without creating either, so "/a" must not exist.
TEST(HostSettings, LogPath) {
  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {
      {TestDir() + "/new/transport.log", 0},  // one missing folder is made
      {" ", 0},                               // stops the log
      {TestDir() + "/a/b/transport.log", 1},  // two are not
      {"bare.log", 1},                        // no folder part
  };
  for (const Case& c : cases) EXPECT_EQ(SetLogPathResult(c.path), c.result) << c.path;
  EXPECT_NE(ReadFile(TestDir() + "/new/transport.log").find("Logging stopped.\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(TestDir() + "/a"));
}

// A regular file or a missing path leaves the earlier temp directory in place and logs one error
// each, so two lines are expected. The log must be open first, or CountInLog finds nothing.
TEST(HostSettings, TempPath) {
  OpenTestLog();
  const std::string before = GetTempDir();
  const std::string file = TestDir() + "/plain.txt";
  WriteFile(file, "x");
  for (const std::string& path : {file, TestDir() + "/missing"}) {
    SetTempPath(path);
    EXPECT_EQ(GetTempDir(), before);
  }
  EXPECT_EQ(CountInLog("Error: temp path is not a directory!\r\n"), 2u);
  const std::string other = TestDir() + "/received";
  fs::create_directory(other);
  SetTempPath(other);
  EXPECT_EQ(GetTempDir(), other);
}

TEST(HostSettings, DeleteFiles) {
  OpenTestLog();
  const std::string a = TestDir() + "/a.txt", b = TestDir() + "/b.txt";
  const std::string empty = TestDir() + "/empty", full = TestDir() + "/full";
  WriteFile(a, "a");
  WriteFile(b, "b");
  fs::create_directory(empty);
  fs::create_directory(full);
  WriteFile(full + "/inside", "x");
  // Entries are split on '|'. The empty entry between "||", the trailing '|' and the missing file
  // log no error, since exactly one error line is expected. Only the non-empty directory fails,
  // with errno 39; the empty directory is removed.
  DeleteFiles(a + "||" + TestDir() + "/missing|" + empty + "|" + full + "|" + b + "|");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(full + "/inside"));
  EXPECT_TRUE(WaitForLog("Error deleting file! " + full + ". Code: 39 (Directory not empty)\r\n"));
  EXPECT_EQ(CountInLog("Error deleting file!"), 1u);
}

}  // namespace
}  // namespace transport::test
