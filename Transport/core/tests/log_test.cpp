/*
 * Checks the file logger: SetLogPath opens, reopens, switches or stops the log and resets
 * LogLevel; Log and its Addr and Code variants write CRLF lines with a time prefix when their
 * level does not exceed LogLevel; and EscapeForLog turns text into one bounded line. The fixture
 * stops logging before each test and closes the log after it. Each test gets a directory named
 * after itself, so no test reads another's file. Texts removes and checks the time prefix, so the
 * expectations compare only the logged text.
 */
#include "log/log.hpp"

#include <filesystem>
#include <regex>
#include <system_error>
#include <utility>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "test_env.hpp"

namespace transport {
namespace {

using test::LogLines;
using test::ReadFile;

// Month names are matched as English abbreviations, so a host locale must not change how the date
// is written.
const std::regex TimePrefix(R"(^\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2} \d{2}:\d{2}:\d{2} )");

// The lines of a log file with the time prefix checked and removed.
std::vector<std::string> Texts(const std::string& path) {
  // A line without the prefix is kept with a "<no time>" marker, so it fails the comparison
  // instead of vanishing from it.
  std::vector<std::string> texts;
  for (const std::string& line : LogLines(path)) {
    std::smatch m;
    if (std::regex_search(line, m, TimePrefix)) {
      texts.push_back(m.suffix());
    } else {
      texts.push_back("<no time>" + line);
    }
  }
  return texts;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops any log an earlier test left open, so each test starts with nothing open and
    // StopWithoutOpenFileTouchesNothing can see an empty directory.
    SetLogPath(std::string(LogStopPath));
    dir_ = test::MakeDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    path_ = dir_ + "/transport.log";
  }
  void TearDown() override { CloseLog(); }
  std::string dir_;
  std::string path_;
};

// Compile-time checks that these entry points are declared noexcept, so callers on error paths
// need no try block around them.
static_assert(noexcept(Log(1, "")), "logging never throws");
static_assert(noexcept(LogAddr(1, "", std::declval<const PeerAddress&>())), "logging never throws");
static_assert(noexcept(CloseLog()), "logging never throws");

TEST_F(LogTest, LinesAreCrLfWithTimeAndLevel2AfterOpen) {
  LogLevel = 1;
  SetLogPath(path_);
  // Opening a log resets the level to 2, so the level-3 line that follows is dropped.
  EXPECT_EQ(LogLevel.load(), 2);
  Log(2, "Connection opened.");
  Log(3, "SENDED to 5000\nnot written");
  LogLevel = 3;
  Log(3, "SENDED to 5000\n;two\r\nthree");
  CloseLog();
  const std::string bytes = ReadFile(path_);
  // Each "\n" in a message becomes "\r\n", and a "\r" already before it stays, so "\r\n" turns
  // into "\r\r\n"; the closing "\r\n" is the empty line CloseLog writes.
  const std::regex whole(
      R"(^\d{4}-\w{3}-\d{2} \d{2}:\d{2}:\d{2} Logging started\.\r\n)"
      R"(\d{4}-\w{3}-\d{2} \d{2}:\d{2}:\d{2} Connection opened\.\r\n)"
      R"(\d{4}-\w{3}-\d{2} \d{2}:\d{2}:\d{2} SENDED to 5000\r\n;two\r\r\nthree\r\n)"
      R"(\r\n$)");
  EXPECT_TRUE(std::regex_match(bytes, whole)) << bytes;
}

TEST_F(LogTest, SuffixesAreExact) {
  SetLogPath(path_);
  // LogAddr appends " Address: host:port" after the text, and LogCode appends ". Code: number
  // (message)" even after a "!". Both std and Boost error codes are accepted.
  LogAddr(1, "Error in reading!", PeerAddress("127.0.0.1", 5000));
  LogCode(1, "Error deleting file!", std::error_code(ENOENT, std::system_category()));
  LogCode(1, "Boost", boost::system::error_code(ENOENT, boost::system::system_category()));
  LogAddrCode("Error in reading header!", PeerAddress("10.0.0.2", 65535),
              boost::system::error_code(boost::asio::error::eof));
  LogAddrCode("Std", PeerAddress("h", 1), std::error_code(EPIPE, std::generic_category()));
  LogLevel = 0;
  // At level 0 this line is dropped while Log(0, ...) is written, so LogAddrCode logs above level
  // 0.
  LogAddrCode("never", PeerAddress("h", 1), std::error_code(EPIPE, std::generic_category()));
  Log(0, "level 0");
  const std::vector<std::string> expected = {
      "Logging started.",
      "Error in reading! Address: 127.0.0.1:5000",
      "Error deleting file!. Code: 2 (No such file or directory)",
      "Boost. Code: 2 (No such file or directory)",
      "Error in reading header! Address: 10.0.0.2:65535. Code: 2 (End of file)",
      "Std Address: h:1. Code: 32 (Broken pipe)",
      "level 0"};
  EXPECT_EQ(Texts(path_), expected);
}

TEST_F(LogTest, LevelThresholds) {
  SetLogPath(path_);
  std::vector<std::string> expected = {"Logging started."};
  // A line is written when its level is at most the threshold: 1 + 2 + 3 + 4 = 10 of the 16 lines
  // go into expected.
  for (int threshold = 0; threshold <= 3; ++threshold) {
    LogLevel = threshold;
    for (int level = 0; level <= 3; ++level) {
      const std::string text = "threshold " + std::to_string(threshold) + " level " + std::to_string(level);
      Log(level, text);
      if (level <= threshold) expected.push_back(text);
    }
  }
  EXPECT_EQ(Texts(path_), expected);
}

TEST_F(LogTest, StopWritesLoggingStoppedAndNothingAfter) {
  SetLogPath(path_);
  Log(1, "one");
  LogLevel = 3;
  // A blank path stops logging: "Logging stopped." goes into the open file, the file is closed,
  // the level goes back to 2 and later lines are dropped.
  SetLogPath(" ");
  EXPECT_EQ(LogLevel.load(), 2);
  Log(1, "dropped");
  CloseLog();
  EXPECT_EQ(Texts(path_), (std::vector<std::string>{"Logging started.", "one", "Logging stopped."}));
}

TEST_F(LogTest, StopWithoutOpenFileTouchesNothing) {
  LogLevel = 3;
  SetLogPath(" ");
  EXPECT_EQ(LogLevel.load(), 2);
  EXPECT_TRUE(test::ListDir(dir_).empty());
}

TEST_F(LogTest, SamePathTwiceAppendsTwoStartedLines) {
  SetLogPath(path_);
  // Reopening the same path appends rather than truncating, and each open writes its own start
  // line.
  SetLogPath(path_);
  EXPECT_EQ(Texts(path_), (std::vector<std::string>{"Logging started.", "Logging started."}));
}

TEST_F(LogTest, SwitchingWritesNothingIntoTheOldFile) {
  SetLogPath(path_);
  // Switching closes the first file without writing a stop line into it.
  SetLogPath(dir_ + "/second.log");
  Log(1, "to the second");
  EXPECT_EQ(Texts(path_), (std::vector<std::string>{"Logging started."}));
  EXPECT_EQ(Texts(dir_ + "/second.log"), (std::vector<std::string>{"Logging started.", "to the second"}));
}

TEST_F(LogTest, MissingParentIsCreatedOneLevelOnly) {
  SetLogPath(dir_ + "/new/t.log");
  Log(1, "in new");
  EXPECT_EQ(Texts(dir_ + "/new/t.log"), (std::vector<std::string>{"Logging started.", "in new"}));

  // Two missing levels, and a bare name: refused; the open log is closed, the level unchanged.
  for (const std::string& bad : {dir_ + "/a/b/t.log", std::string("bare.log")}) {
    SCOPED_TRACE(bad);
    // The log is reopened in each round, so it is the refused call that closes it: the dropped
    // line does not reach path_. A refusal also keeps the level at 3, whereas a successful open
    // would reset it to 2.
    SetLogPath(path_);
    LogLevel = 3;
    EXPECT_THROW(SetLogPath(bad), std::filesystem::filesystem_error);
    EXPECT_EQ(LogLevel.load(), 3);
    Log(1, "dropped");
    EXPECT_EQ(Texts(path_).back(), "Logging started.");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a"));
  EXPECT_FALSE(std::filesystem::exists("bare.log"));
}

TEST_F(LogTest, FileThatCannotBeOpenedIsSilent) {
  LogLevel = 0;
  // A directory cannot be opened as a file: the call returns quietly, the level is still reset and
  // later lines are lost.
  EXPECT_NO_THROW(SetLogPath(dir_));  // a directory
  EXPECT_EQ(LogLevel.load(), 2);
  Log(1, "dropped");
  CloseLog();
}

TEST(EscapeForLogTest, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x1b[31m\x7f", "\\x1B[31m\\x7F"},
      {"\xcf\xf0\xe8", "\xcf\xf0\xe8"},
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(300, 'a'), std::string(256, 'a') + "..."},
      {std::string(255, 'a') + "\xd0\x96z", std::string(255, 'a') + "..."},
  };
  // Bytes below 0x20 and 0x7F become \xHH in upper case, while bytes from 0x80 up pass through.
  // Exactly 256 bytes stay whole; longer text is cut to 256 bytes plus "...". In the last case 255
  // + 2 + 1 = 258 bytes, and the cut falls before the two-byte UTF-8 sequence that would straddle
  // byte 256, leaving 255 bytes.
  for (const auto& c : cases) EXPECT_EQ(EscapeForLog(c.in), c.out);
}

}  // namespace
}  // namespace transport
