/*
 * Table-driven tests of SmtpReplyReader: each case feeds its chunks in order and checks the status
 * of the last Feed, and for a finished reply its code and its text, whose lines are joined with
 * newlines. A second test checks that bytes after a finished reply are kept and give the next
 * reply on a later Feed.
 */
#include "smtp_reply_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fnk::sa {
namespace {

using Status = SmtpReplyReader::Status;

TEST(SmtpReplyReader, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Status status;
    int code;
    const char* text;
  } cases[] = {
      {"one line", {"220 ready\r\n"}, Status::kDone, 220, "ready"},
      {"bare LF and code alone", {"250\n"}, Status::kDone, 250, ""},
      {"multi-line", {"250-first\r\n250-second\r\n250 last\r\n"}, Status::kDone, 250, "first\nsecond\nlast"},
      {"split anywhere", {"25", "0-fi", "rst\r", "\n250 la", "st\r\n"}, Status::kDone, 250, "first\nlast"},
      {"incomplete", {"250-first\r\n250 la"}, Status::kNeedMore, 0, ""},
      {"codes differ", {"250-first\r\n251 last\r\n"}, Status::kBad, 0, ""},
      {"not a code", {"hello\r\n"}, Status::kBad, 0, ""},
      {"code out of range", {"199 x\r\n"}, Status::kBad, 0, ""},
      {"bad separator", {"250x\r\n"}, Status::kBad, 0, ""},
      {"endless line", {std::string(5000, 'a')}, Status::kBad, 0, ""},
      {"endless reply", {[] {
         // Three hundred continuation lines that never end the reply; the reader is expected to
         // give up rather than wait.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "250-x\r\n";
         return s;
       }()},
       Status::kBad, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SmtpReplyReader reader;
    Status status = Status::kNeedMore;
    // Only the status of the last chunk is checked; earlier chunks of the split cases are fed
    // without asserting kNeedMore.
    for (const std::string& chunk : k.chunks) status = reader.Feed(chunk);
    ASSERT_EQ(status, k.status);
    if (status == Status::kDone) {
      EXPECT_EQ(reader.reply().code, k.code);
      EXPECT_EQ(reader.reply().text, k.text);
    }
  }
}

TEST(SmtpReplyReader, BytesAfterAReplyStayForTheNext) {
  SmtpReplyReader reader;
  ASSERT_EQ(reader.Feed("220 hi\r\n250 ok\r\n"), Status::kDone);
  EXPECT_EQ(reader.reply().code, 220);
  // An empty Feed finishes the second reply from the bytes left over by the first.
  ASSERT_EQ(reader.Feed(""), Status::kDone);
  EXPECT_EQ(reader.reply().code, 250);
  EXPECT_EQ(reader.Feed(""), Status::kNeedMore);
}

}  // namespace
}  // namespace fnk::sa
