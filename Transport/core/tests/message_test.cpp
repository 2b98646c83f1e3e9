/*
 * Tests Message: ParseRaw splits a text of file paths and body at "|;" or takes everything after a
 * leading ";" as the body; ToText builds the fixed-width record the host reads; ids come from a
 * wrapping global counter; a tech message keeps its text whole; a message asked to delete its
 * files removes them when released. PeerAddress ordering and text form are checked last. Ids are
 * drawn from the shared MessageIdCounter, so the id tests depend on no other call taking an id
 * between their creations.
 */
#include "message/message.hpp"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

struct ParseCase {
  std::string text;
  std::vector<std::string> files;
  std::string body;
  std::string error;
};

TEST(ParseRawTest, Table) {
  // A leading ";" makes the whole rest the body, even when it holds "|;". Otherwise the first "|;"
  // ends the file list, and entries keep their blanks. An empty body is accepted only in the
  // leading-";" form: "|;" or "a|;" is refused, as is a text with neither form.
  const ParseCase cases[] = {
      {";", {}, "", ""},
      {";abc", {}, "abc", ""},
      {";|;x", {}, "|;x", ""},
      {";a|b|;c", {}, "a|b|;c", ""},
      {"a|;body", {"a"}, "body", ""},
      {"/p/a b.txt|/p/c|;x|;y", {"/p/a b.txt", "/p/c"}, "x|;y", ""},
      {"a||;x", {"a", ""}, "x", ""},
      {"a|||b|;x", {"a", "b"}, "x", ""},
      {"||a|;x", {"", "a"}, "x", ""},
      {"|;|;x", {""}, "|;x", ""},
      {" a |;\n", {" a "}, "\n", ""},
      {"", {}, "", "Attmpt to parse empty message!"},
      {"|;", {}, "", "No data after parsing message!"},
      {"a|;", {}, "", "No data after parsing message!"},
      {"a||;", {}, "", "No data after parsing message!"},
      // Neither form: refused like a text without data.
      {"abc", {}, "", "No data after parsing message!"},
      {"a|b", {}, "", "No data after parsing message!"},
      {"a|", {}, "", "No data after parsing message!"},
      {"x;y", {}, "", "No data after parsing message!"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    Message message(PeerAddress("h", 1));
    if (c.error.empty()) {
      message.ParseRaw(c.text);
      EXPECT_EQ(message.Files(), c.files);
      EXPECT_EQ(message.Body(), c.body);
    } else {
      try {
        message.ParseRaw(c.text);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

std::string Pad(std::string text, std::size_t width) {
  // Right-pads to the given width and leaves a longer text as it is, matching how the record pads
  // the address field.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

TEST(ToTextTest, Table) {
  const fnk::platform::CivilTime time{2022, 12, 8, 9, 4, 3};
  const std::string longHost(70, 'h');
  const struct {
    PeerAddress address;
    std::string body;
    std::vector<std::string> files;
    std::string record;
  } cases[] = {
      {{"192.168.0.10", 5000}, "hello", {},
       Pad("SOCKET:55:55:192.168.0.10:5000", 64) + ";FNKCS001  ;20221208090403;0         ;hello"},
      {{"127.0.0.1", 61000}, "a;b\nc", {"/t/x.txt", "/t/y"},
       Pad("SOCKET:55:55:127.0.0.1:61000", 64) + ";FNKCS001  ;20221208090403;1         ;a;b\nc;/t/x.txt|/t/y|"},
      {{"0.0.0.0", 0}, "", {},
       Pad("SOCKET:55:55:0.0.0.0:0", 64) + ";FNKCS001  ;20221208090403;0         ;"},
      {{longHost, 1}, "b", {},
       "SOCKET:55:55:" + longHost + ":1;FNKCS001  ;20221208090403;0         ;b"},
  };
  for (const auto& c : cases) {
    const auto message = Message::CreateDecoded(c.address, time, c.body, c.files);
    EXPECT_EQ(message->ToText(), c.record);
    // Messages made by CreateDecoded take no id from the counter.
    EXPECT_EQ(message->Id(), InvalidMessageId);
  }
  // A record without files has exactly four ";" before the body.
  const std::string plain = Message::CreateDecoded({"h", 1}, time, "", {})->ToText();
  // Three field separators plus the one before the body; a body containing ";" would add more,
  // which is why this record uses an empty body.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), ';'), 4);
}

TEST(ToTextTest, PathsInTheBoundaryCodePage) {
  // Paths given in Cp1251 are held in UTF-8 for use on disk, while the body stays in the bytes it
  // arrived in.
  const auto message = Message::CreateOutgoing({"h", 1}, "/t/\xcf\xf0.txt|;\xcf", false,
                                               fnk::platform::CodePage::Cp1251);
  EXPECT_EQ(message->File(0), "/t/\xd0\x9f\xd1\x80.txt");  // UTF-8 on disk
  EXPECT_EQ(message->Body(), "\xcf");                       // the body is not converted
  const std::string record = message->ToText(fnk::platform::CodePage::Cp1251);
  // ToText with Cp1251 converts the paths back: ";", "/t/", two bytes, ".txt" and "|" make the
  // last 11 bytes.
  EXPECT_EQ(record.substr(record.size() - 11), ";/t/\xcf\xf0.txt|");
}

TEST(MessageIdTest, ConsecutiveAndNoIdForAFailedParse) {
  const auto a = Message::CreateOutgoing({"h", 1}, ";a", false);
  // The refused parse takes no id, so b is a's id plus one.
  EXPECT_THROW(Message::CreateOutgoing({"h", 1}, "|;", false), std::runtime_error);
  const auto b = Message::CreateOutgoing({"h", 1}, ";b", false);
  EXPECT_EQ(b->Id(), a->Id() + 1);
  EXPECT_FALSE(a->DeleteFiles());
}

TEST(MessageIdTest, WrapsBeforeInvalidMessageId) {
  // The counter goes from InvalidMessageId - 1 to 0 without handing out InvalidMessageId itself.
  MessageIdCounter = InvalidMessageId - 2;
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Message::CreateOutgoing({"h", 1}, ";x", false)->Id());
  EXPECT_EQ(ids, (std::vector<int>{InvalidMessageId - 2, InvalidMessageId - 1, 0, 1}));
  MessageIdCounter = InvalidMessageId;  // even when seeded there
  // A counter seeded at InvalidMessageId also yields 0 first.
  EXPECT_EQ(TakeMessageId(), 0);
}

TEST(MessageTest, TechMessageKeepsItsBody) {
  // CreateTech does not parse its text, so the leading ";" stays in the body and no id is taken.
  const auto message = Message::CreateTech({"h", 1}, ";<message tag1=\"tech\"/>");
  EXPECT_EQ(message->Body(), ";<message tag1=\"tech\"/>");
  EXPECT_TRUE(message->Files().empty());
  EXPECT_EQ(message->Id(), InvalidMessageId);
}

TEST(MessageTest, DeletesItsFilesOnlyWhenAsked) {
  const std::string dir = test::MakeDir("delete");
  test::WriteFile(dir + "/keep.txt", "k");
  test::WriteFile(dir + "/gone.txt", "g");
  std::filesystem::create_directory(dir + "/sub");
  test::WriteFile(dir + "/notdir", "n");
  const std::string log = dir + "/log.txt";
  SetLogPath(log);

  // Created with false, the message leaves its file when it is released.
  Message::CreateOutgoing({"h", 1}, dir + "/keep.txt|;x", false).reset();
  EXPECT_TRUE(std::filesystem::exists(dir + "/keep.txt"));
  // A text that fails to parse deletes nothing.
  EXPECT_THROW(Message::CreateOutgoing({"h", 1}, dir + "/keep.txt|;", true), std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(dir + "/keep.txt"));

  // Missing paths, directories and paths below a file are skipped; a file
  // that cannot be removed is logged and the rest still go.
  Message::CreateOutgoing({"h", 1},
                          dir + "/gone.txt|" + dir + "/missing|" + dir + "/sub|" + dir +
                              "/notdir/x|/proc/self/status|" + dir + "/keep.txt|;x",
                          true)
      .reset();
  EXPECT_FALSE(std::filesystem::exists(dir + "/gone.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/keep.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/sub"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/notdir"));
  CloseLog();
  const auto lines = test::LogLines(log);
  // The start line, one deletion error and the empty line that CloseLog writes.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" Error deleting file!. Code: "), std::string::npos) << lines[1];
}

TEST(PeerAddressTest, OrderAndText) {
  EXPECT_LT(PeerAddress("10.0.0.1", 9), PeerAddress("10.0.0.10", 1));
  EXPECT_LT(PeerAddress("a", 1), PeerAddress("a", 2));
  EXPECT_FALSE(PeerAddress("b", 1) < PeerAddress("a", 2));
  EXPECT_EQ(PeerAddress("a", 1), PeerAddress("a", 1));
  EXPECT_NE(PeerAddress("a", 1), PeerAddress("a", 2));
  // ToString joins host and port with ":" and adds no brackets, even for an IPv6 host.
  EXPECT_EQ(PeerAddress("::1", 65535).ToString(), "::1:65535");
}

}  // namespace
}  // namespace transport
