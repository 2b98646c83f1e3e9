#include "mail_sender.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fnk/testenv/temp_folder.hpp"
#include "scripted_smtp_server.hpp"
#include "smtp_session.hpp"

namespace fnk::sa {
namespace {

using test::kClose;
using test::kFlood;
using test::kSilent;
using test::kStall;
using test::ScriptedSmtpServer;

std::string Host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

MailRequest Request() {
  MailRequest r;
  r.domain = "example.test";
  r.sender_address = "robot@example.test";
  r.sender_name = "Robot";
  r.recipients = "a@x.test; b@y.test";
  r.subject = "Report";
  r.body = "first\n.\n..two\nlast";
  r.connect_timeout_ms = 1000;
  return r;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FNK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FNK_SANITIZED 1
#endif
#endif

class MailSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS", "300", 1);
#ifndef FNK_SANITIZED
    // A hostile server must not make us grow: unbounded growth fails here instead.
    rlimit limit{1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &limit);
#endif
  }
  void TearDown() override { unsetenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS"); }
};

// A sender whose one exchanger is the scripted server.
MailSender LoopbackSender(const ScriptedSmtpServer& server, platform::CodePage page = platform::CodePage::Utf8) {
  return MailSender(page, SmtpTimeouts::FromEnvironment(), server.port(),
                    [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; });
}

const std::string k220 = "220 mx ready\r\n";
const std::string k250 = "250 ok\r\n";
const std::string k354 = "354 go on\r\n";

TEST_F(MailSenderTest, ScriptedReplies) {
  const std::string helo = "HELO " + Host();
  const std::vector<std::string> through_rcpt = {helo, "MAIL FROM:<robot@example.test>", "RCPT TO:<a@x.test>",
                                                 "RCPT TO:<b@y.test>"};
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int result;
    std::vector<std::string> commands;  // empty: the whole delivery up to the message
  } cases[] = {
      {"delivered", {k220, k250, k250, k250, "251 forwarded\r\n", k354, k250}, 0, {}},
      {"multi-line and split replies",
       {"220-mx\r\n220-more\r\n220 ready\r\n", "250-mx\r\n250 hi\r\n", k250, k250, k250, k354, "250-a\r\n250 b\r\n"},
       0, {}},
      {"421 at the greeting", {"421 busy\r\n" + kClose}, 1, {}},
      {"HELO refused", {k220, "501 no\r\n"}, 1, {helo}},
      {"silent greeting", {kSilent}, 1, {}},
      {"sender refused, no RSET", {k220, k250, "550 no\r\n"}, 2, {helo, "MAIL FROM:<robot@example.test>"}},
      {"recipient refused, RSET", {k220, k250, k250, "550 unknown\r\n", k250}, 2,
       {helo, "MAIL FROM:<robot@example.test>", "RCPT TO:<a@x.test>", "RSET"}},
      {"DATA refused, RSET", {k220, k250, k250, k250, k250, "554 no\r\n", k250}, 2,
       {helo, "MAIL FROM:<robot@example.test>", "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "DATA", "RSET"}},
      {"552 after the message", {k220, k250, k250, k250, k250, k354, "552 too big\r\n"}, 2, {}},
      {"silence after MAIL FROM", {k220, k250, kSilent}, 2, {helo, "MAIL FROM:<robot@example.test>"}},
      {"close mid-reply", {k220, k250, "250-partial\r\n25" + kClose}, 2, {helo, "MAIL FROM:<robot@example.test>"}},
      {"endless reply line", {k220, k250, kFlood}, 2, {helo, "MAIL FROM:<robot@example.test>"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedSmtpServer server(k.replies);
    MailSender sender = LoopbackSender(server);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender.Send(Request()), k.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    std::vector<std::string> received = server.Received();
    if (k.commands.empty() && k.result != 1) {
      ASSERT_EQ(received.size(), 6u);
      EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 4), through_rcpt);
      EXPECT_EQ(received[4], "DATA");
      EXPECT_EQ(received[5].rfind("DATA:X-Priority: 3\r\n", 0), 0u);
      EXPECT_NE(received[5].find("\r\n\r\nfirst\r\n..\r\n...two\r\nlast"), std::string::npos);
    } else {
      EXPECT_EQ(received, k.commands);
    }
  }
}

TEST_F(MailSenderTest, OverlongRecipientIsNotSent) {
  ScriptedSmtpServer server({k220, k250, k250, k250, k250});
  MailSender sender = LoopbackSender(server);
  MailRequest r = Request();
  const std::string fits(987, 'a');
  r.recipients = fits + ";" + std::string(988, 'b');
  EXPECT_EQ(sender.Send(r), 2);
  EXPECT_EQ(server.Received(),
            (std::vector<std::string>{"HELO " + Host(), "MAIL FROM:<robot@example.test>", "RCPT TO:<" + fits + ">",
                                      "RSET"}));
}

TEST_F(MailSenderTest, ServerThatStopsReadingTheMessage) {
  ScriptedSmtpServer server({k220, k250, k250, k250, k354, kStall});
  MailSender sender = LoopbackSender(server);
  MailRequest r = Request();
  r.recipients = "a@x.test";
  r.body.assign(32u << 20, 'b');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sender.Send(r), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(MailSenderTest, UnsafeTextsFailBeforeAnyLookup) {
  struct Case {
    const char* name;
    void (*change)(MailRequest&);
  } cases[] = {
      {"CR in sender", [](MailRequest& r) { r.sender_address = "a@b\rRCPT TO:<x@y>"; }},
      {"LF in name", [](MailRequest& r) { r.sender_name = "R\nBcc: x@y"; }},
      {"LF in recipients", [](MailRequest& r) { r.recipients = "a@b\nDATA"; }},
      {"CR in subject", [](MailRequest& r) { r.subject = "hi\r"; }},
      {"> in sender", [](MailRequest& r) { r.sender_address = "a@b> SIZE=1"; }},
      {"< in recipient", [](MailRequest& r) { r.recipients = "a@b;<c@d"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    bool looked_up = false;
    MailSender sender(platform::CodePage::Utf8, SmtpTimeouts{}, "25", [&](const std::string&) {
      looked_up = true;
      return std::vector<std::string>{};
    });
    MailRequest r = Request();
    k.change(r);
    EXPECT_EQ(sender.Send(r), 2);
    EXPECT_FALSE(looked_up);
  }
}

TEST_F(MailSenderTest, ExchangersInOrderUntilOneConnects) {
  ScriptedSmtpServer server({k220, k250, k250, k250, k250, k354, k250});
  std::vector<std::string> exchangers{"127.0.0.2", "127.0.0.1"};  // nothing listens on 127.0.0.2
  MailSender sender(platform::CodePage::Utf8, SmtpTimeouts::FromEnvironment(), server.port(),
                    [&](const std::string&) { return exchangers; });
  EXPECT_EQ(sender.Send(Request()), 0);
  exchangers.clear();
  EXPECT_EQ(sender.Send(Request()), 1);
}

TEST_F(MailSenderTest, Windows1251Texts) {
  testenv::TempFolder folder;
  testenv::WriteFile(folder.Path() + "/Отчет.txt", "data");
  ScriptedSmtpServer server({k220, k250, k250, k250, k354, k250});
  MailSender sender = LoopbackSender(server, platform::CodePage::Cp1251);
  MailRequest r = Request();
  r.recipients = "a@x.test";
  r.subject = "\xCE\xF2\xF7\xE5\xF2";  // the same word in Windows-1251
  r.body = "\xF2\xE5\xEA\xF1\xF2";
  r.attachments = folder.Path() + "/\xCE\xF2\xF7\xE5\xF2.txt";
  EXPECT_EQ(sender.Send(r), 0);
  std::vector<std::string> received = server.Received();
  ASSERT_EQ(received.size(), 5u);
  const std::string& data = received[4];
  for (const char* part : {"\r\nSubject: =?windows-1251?B?zvL35fI=?=\r\n", "\tcharset=\"windows-1251\"\r\n",
                           "\r\n\r\n\xF2\xE5\xEA\xF1\xF2\r\n--",
                           "\tfilename*=windows-1251''%CE%F2%F7%E5%F2.txt\r\n\r\nZGF0YQ==\r\n"}) {
    EXPECT_NE(data.find(part), std::string::npos) << part;
  }
}

TEST(SmtpTimeouts, FromEnvironment) {
  struct Case {
    const char* text;
    int greeting;
    int data_end;
  } cases[] = {{"250", 250, 250}, {"0", 300000, 600000}, {"-5", 300000, 600000}, {"12x", 300000, 600000},
               {"", 300000, 600000}, {"99999999999", 300000, 600000}};
  for (const Case& k : cases) {
    setenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS", k.text, 1);
    SmtpTimeouts t = SmtpTimeouts::FromEnvironment();
    EXPECT_EQ(t.greeting, k.greeting) << k.text;
    EXPECT_EQ(t.data_end, k.data_end) << k.text;
  }
  unsetenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS");
}

TEST(SmtpSession, SplitRecipients) {
  EXPECT_EQ(SmtpSession::SplitRecipients("a@x; b@y,c@z  d@w;"),
            (std::vector<std::string>{"a@x", "b@y", "c@z", "d@w"}));
  EXPECT_TRUE(SmtpSession::SplitRecipients(" ;, ").empty());
}

}  // namespace
}  // namespace fnk::sa
