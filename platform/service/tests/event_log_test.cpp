// The event log over stand-in journal and syslog sockets.
#include <gtest/gtest.h>

#include "datagram_listener.hpp"
#include "journal_fields.hpp"
#include "fnk/service/event_log.hpp"

namespace fnk::service {
namespace {

using fnk::testing::DatagramListener;
using fnk::testing::JournalFields;

// %n inserts the nth string counting from 1, with more than one digit allowed, as %12 shows. An
// index with no string stays as written, %% gives one %, a lone % stays, inserted text is not
// scanned again, and the closing CR LF is dropped.
TEST(FormatEventMessageTest, InsertionsAndClosingLineBreak) {
  const std::vector<std::string> name = {"Fennick Service"};
  struct Case {
    const char* text;
    std::vector<std::string> strings;
    const char* expected;
  } cases[] = {
      {"%1 started.\r\n", name, "Fennick Service started."},
      {"%1 has received SERVICE_CONTROL_PARAMCHANGE control code.\r\n", name,
       "Fennick Service has received SERVICE_CONTROL_PARAMCHANGE control code."},
      {"%2 and %1", {"a", "b"}, "b and a"},
      {"%3 missing", name, "%3 missing"},
      {"100%% sure, %", {}, "100% sure, %"},
      {"%12x", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "twelve"}, "twelvex"},
      {"%1 is not re-read", {"%1%1"}, "%1%1 is not re-read"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatEventMessage(c.text, c.strings), c.expected) << c.text;
}

// Top two bits 00 and 01 give priority 6, 10 gives 4, and 11 gives 3.
TEST(EventPriorityTest, TopBitsGiveThePriority) {
  EXPECT_EQ(EventPriority(0x00041000), 6);
  EXPECT_EQ(EventPriority(0x40041000), 6);
  EXPECT_EQ(EventPriority(0x80041000), 4);
  EXPECT_EQ(EventPriority(0xC0041000), 3);
}

TEST(EventSourceTest, JournalEntryCarriesItsFields) {
  DatagramListener journal;
  ASSERT_TRUE(journal.ok());
  // The journal path is tried before the syslog one, so a listener there makes the source
  // journal-kind.
  auto source = EventSource::Register("Fennick Service", "fnksrv", {journal.path(), "/nonexistent/log"});
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind(), EventSource::Kind::Journal);
  const char data[] = {'\0', '\n', 'x'};
  // The newlines in the data and in the second insertion need the journal's length-prefixed field
  // form, which JournalFields reads back.
  ASSERT_TRUE(source->Report(0x40041000, "Fennick Service started.", {"Fennick Service", "two\nlines"}, data, 3));
  const std::optional<std::string> datagram = journal.Receive();
  ASSERT_TRUE(datagram);
  const auto fields = JournalFields(*datagram);
  auto one = [&](const char* name) {
    EXPECT_EQ(fields.count(name), 1u) << name;
    return fields.count(name) ? fields.find(name)->second : std::string();
  };
  EXPECT_EQ(one("MESSAGE"), "Fennick Service started.");
  EXPECT_EQ(one("PRIORITY"), "6");
  EXPECT_EQ(one("SYSLOG_IDENTIFIER"), "Fennick Service");
  EXPECT_EQ(one("FNK_EVENT_ID"), "0x40041000");
  EXPECT_EQ(one("FNK_INSERT_1"), "Fennick Service");
  EXPECT_EQ(one("FNK_INSERT_2"), "two\nlines");
  EXPECT_EQ(one("FNK_DATA"), std::string(data, 3));
}

TEST(EventSourceTest, SyslogWhenTheJournalIsAway) {
  DatagramListener syslog("log");
  ASSERT_TRUE(syslog.ok());
  auto source = EventSource::Register("Fennick Service", "fnksrv", {"/nonexistent/journal", syslog.path()});
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind(), EventSource::Kind::Syslog);
  ASSERT_TRUE(source->Report(0xC0000001, "bad\nthing", {}, nullptr, 0));
  // In the syslog line, 27 is facility 3 times 8 plus priority 3, and the newline in the message
  // becomes a space.
  EXPECT_EQ(syslog.Receive(), "<27>fnksrv[" + std::to_string(::getpid()) + "]: bad thing");
}

TEST(EventSourceTest, NoSocketNoSource) {
  // Register fails when neither path accepts datagrams, whether the path is missing or is not a
  // socket.
  EXPECT_FALSE(EventSource::Register("Fennick Service", "fnksrv", {"/nonexistent/journal", "/nonexistent/log"}));
  // a path that is not a socket
  EXPECT_FALSE(EventSource::Register("Fennick Service", "fnksrv", {"/etc/hostname", "/dev/null"}));
}

}  // namespace
}  // namespace fnk::service
