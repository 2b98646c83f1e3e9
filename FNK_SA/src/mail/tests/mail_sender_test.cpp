/*
 * Tests MailSender end to end against a scripted loopback SMTP server. The fixture sets the reply
 * time-out to 1 s through the environment. Each test builds a sender whose exchanger lookup
 * returns loopback addresses, sends a request, and checks the result code, the time taken, and the
 * commands and message the server recorded. As the cases expect, 0 means delivered, 1 means no
 * exchanger got through greeting and HELO, and 2 means any later failure or rejected input. The
 * last two tests call SmtpTimeouts and SplitRecipients directly.
 */
#include "fnk/testenv/sanitized.hpp"
#include "mail_sender.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fnk/testenv/temp_folder.hpp"
#include "mail_summary.hpp"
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
  // The array starts zeroed and the size passed leaves out its last byte, so the name stays
  // terminated even if gethostname truncates it.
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
  // The lines "." and "..two" exercise dot-stuffing. The expected wire form is checked in
  // ScriptedReplies.
  r.body = "first\n.\n..two\nlast";
  r.connect_timeout_ms = 1000;
  return r;
}

class MailSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short against minutes by default, long enough for a loaded machine's scripted server.
    setenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS", "1000", 1);
#ifndef FNK_SANITIZED
    // A hostile server must not make us grow: unbounded growth fails here instead.
    rlimit limit{1ul << 30, 1ul << 30};
    // Caps the address space at 1 GiB, so a reply or message that makes the sender buffer without
    // bound ends in an allocation failure instead of passing.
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

// Each case gives the server's replies in order (greeting, HELO, MAIL, two RCPT, DATA, end of
// message), the expected result, and the commands the server should have seen. kClose, kSilent and
// kFlood make the server close, stay silent or send without end at that step.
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
    // Replies wait 1 s here against minutes by default: 10 s tells the two apart on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::vector<std::string> received = server.Received();
    // With the full script, the server records six items: four commands, "DATA", and the message
    // under a "DATA:" prefix.
    if (k.commands.empty() && k.result != 1) {
      ASSERT_EQ(received.size(), 6u);
      EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 4), through_rcpt);
      EXPECT_EQ(received[4], "DATA");
      EXPECT_EQ(received[5].rfind("DATA:X-Priority: 3\r\n", 0), 0u);
      // The body's LF ends became CRLF, and each line starting with "." gained one more dot: "."
      // becomes ".." and "..two" becomes "...two".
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
  // 987 equals kMaxAddress and is still sent. The 988-byte address is never sent, and RSET follows
  // the first recipient.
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
  // 32 MiB of body against a server that has stopped reading. Sends block once the socket buffers
  // fill, so only the whole-call bound of 6 × 1 s ends the call.
  r.body.assign(32u << 20, 'b');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sender.Send(r), 2);
  // Bound by six reply time-outs (6 s) against minutes by default; room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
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
    // Port "25" is never used: the lookup only records that it was called, and each case must fail
    // with 2 before that happens.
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
  // The file name on disk is in UTF-8, while the request names it in Windows-1251 bytes. Send
  // succeeds, so the path is converted before it is opened.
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
  // Expected: the subject as a windows-1251 B-encoded word, the charset parameter on the text
  // part, the body bytes unchanged, and the file name in RFC 2231 percent form followed by the
  // file's data in base64.
  for (const char* part : {"\r\nSubject: =?windows-1251?B?zvL35fI=?=\r\n", "\tcharset=\"windows-1251\"\r\n",
                           "\r\n\r\n\xF2\xE5\xEA\xF1\xF2\r\n--",
                           "\tfilename*=windows-1251''%CE%F2%F7%E5%F2.txt\r\n\r\nZGF0YQ==\r\n"}) {
    EXPECT_NE(data.find(part), std::string::npos) << part;
  }
}

// Descriptors of this process open on the file (also when it was removed).
int DescriptorsOn(const std::string& path) {
  int n = 0;
  for (const std::string& fd : testenv::FileNames("/proc/self/fd")) {
    char target[4096] = {};
    const ssize_t size = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    // A prefix match also counts a removed file, whose link target gains a " (deleted)" suffix.
    if (size > 0 && std::string(target, static_cast<std::size_t>(size)).rfind(path, 0) == 0) ++n;
  }
  return n;
}

// The message as the scripted server took it (dot-stuffing undone), summed up
// by a mail parser.
test::MailSummary Summary(const std::vector<std::string>& received, const std::string& folder) {
  for (const std::string& item : received) {
    if (item.rfind("DATA:", 0) != 0) continue;
    std::string message = item.substr(5);
    // Removes one dot after each CRLF. Continuing at at + 3 skips the dot that remains, so
    // "\r\n...two" becomes "\r\n..two" and is not cut again.
    for (std::size_t at = 0; (at = message.find("\r\n..", at)) != std::string::npos; at += 3) message.erase(at + 2, 1);
    // The message is saved with a final CRLF so its last line ends before the parser reads it.
    testenv::WriteFile(folder + "/message", message + "\r\n");
    return test::SummarizeMessageFile(folder + "/message");
  }
  test::MailSummary none;
  none.error = "no message";
  return none;
}

// Anything but a regular file is a file that cannot be read: left out at
// once, before any time-out, and the message goes without it.
TEST_F(MailSenderTest, AttachmentsThatAreNoFilesAreLeftOutAtOnce) {
  testenv::TempFolder folder;
  const std::string fifo = folder.Path() + "/fifo", socket_path = folder.Path() + "/socket";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding creates the socket file in the folder, so the path names a real socket during the
  // loop.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A reader stuck in opening the FIFO is let go after 3 s, so a fault shows as time.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 60 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Opening the FIFO for writing releases a reader blocked in opening it. O_NONBLOCK keeps the
    // watchdog itself from blocking when no reader is there.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/tty"), folder.Path(), socket_path}) {
    SCOPED_TRACE(path);
    ScriptedSmtpServer server({k220, k250, k250, k250, k354, k250});
    MailSender sender = LoopbackSender(server);
    MailRequest r = Request();
    r.recipients = "a@x.test";
    r.attachments = path;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender.Send(r), 0);
    // Under 2500 ms, below the watchdog's 3 s, so a send that waited on the FIFO fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    const test::MailSummary summary = Summary(server.Received(), folder.Path());
    // Only the text part remains: each of these paths is left out of the message.
    ASSERT_EQ(summary.parts.size(), 1u) << summary.error;
    EXPECT_EQ(summary.parts[0].type, "text/plain");
  }
  done = true;
  watchdog.join();
  close(listener);
}

// The file is read while the message goes out, up to the size it had when the
// call began: a file cut or grown meanwhile gives a whole message, and the
// call keeps no descriptor afterwards.
TEST_F(MailSenderTest, AnAttachmentChangedWhileItIsSent) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    std::size_t sent;  // bytes of the attachment in the message
  } cases[] = {
      {"cut to nothing", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }, 0},
      {"grown", [](const std::string& path) {
         std::ofstream(path, std::ios::app | std::ios::binary) << std::string(1 << 20, 'g');
       }, 300000},
      {"replaced", [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         testenv::WriteFile(path, "other");
       }, 300000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testenv::TempFolder folder;
    const std::string path = folder.Path() + "/data.bin";
    std::string data;
    // A repeating byte pattern, so the checksum tells the original bytes from any other bytes.
    for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 13 % 256);
    testenv::WriteFile(path, data);
    const std::string sha = test::Sha256OfFile(path);
    // Step 4 is the reply to DATA: the change comes before a byte of the file is read.
    ScriptedSmtpServer server({k220, k250, k250, k250, k354, k250}, [&](std::size_t step) {
      // The change comes while the server handles its fifth reply (354). For "replaced", the
      // expected 300000 original bytes and checksum show the file was already open at that point.
      if (step == 4) k.change(path);
    });
    MailSender sender = LoopbackSender(server);
    MailRequest r = Request();
    r.recipients = "a@x.test";
    r.attachments = path;
    EXPECT_EQ(sender.Send(r), 0);
    EXPECT_EQ(DescriptorsOn(path), 0);
    const test::MailSummary summary = Summary(server.Received(), folder.Path());
    EXPECT_EQ(summary.defects, 0) << summary.error;
    ASSERT_EQ(summary.parts.size(), 2u) << summary.error;
    EXPECT_EQ(summary.parts[1].filename, "data.bin");
    // "cut to nothing" sends no bytes. "grown" sends only the 300000 bytes the file had when the
    // call began, and so does "replaced".
    EXPECT_EQ(summary.parts[1].size, k.sent);
    if (k.sent == data.size()) {
      EXPECT_EQ(summary.parts[1].sha256, sha);
    }
  }
}

// A tarpit greets never: at most kMaxExchangers of 1,500 exchangers are tried.
TEST_F(MailSenderTest, ManyTarpitExchangersAreBounded) {
  setenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS", "300", 1);
  // A non-blocking listener that never accepts during the call. Connections complete in its
  // backlog of 2048 but never receive a greeting.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 2048), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  MailSender sender(platform::CodePage::Utf8, SmtpTimeouts::FromEnvironment(), std::to_string(ntohs(address.sin_port)),
                    [](const std::string&) { return std::vector<std::string>(1500, "127.0.0.1"); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sender.Send(Request()), 1);
  // Each attempt waits its 300 ms greeting time-out, and the whole call stays under 1800 ms (six
  // of them) plus slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  int accepted = 0;
  // The non-blocking accept4 returns -1 once the backlog is empty, so the count is the number of
  // exchangers the sender connected to.
  for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++accepted) close(fd);
  EXPECT_EQ(accepted, static_cast<int>(MailSender::kMaxExchangers));
  close(listener);
}

// A server that answers every command well within its time-out (300 ms)
// cannot hold the call beyond its bound of six of them: 15 replies of 150 ms
// each would take 2.25 s.
TEST_F(MailSenderTest, TheWholeCallIsBounded) {
  setenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS", "300", 1);
  std::vector<std::string> replies = {k220, k250, k250};
  MailRequest r = Request();
  r.recipients.clear();
  for (int i = 0; i < 10; ++i) {
    r.recipients += "r" + std::to_string(i) + "@x.test;";
    replies.push_back(k250);
  }
  replies.push_back(k354);
  replies.push_back(k250);
  // With 15 replies, HELO through the end of the message, at 150 ms each the script would need
  // 2.25 s. The call must stop at about 1800 ms with 2.
  ScriptedSmtpServer server(replies, [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
  MailSender sender = LoopbackSender(server);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sender.Send(r), 2);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1800 - 50));
  EXPECT_LT(took, std::chrono::milliseconds(1800 + 1000));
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
  // Mixed separators and runs of them give four addresses, and text of separators alone gives
  // none.
  EXPECT_EQ(SmtpSession::SplitRecipients("a@x; b@y,c@z  d@w;"),
            (std::vector<std::string>{"a@x", "b@y", "c@z", "d@w"}));
  EXPECT_TRUE(SmtpSession::SplitRecipients(" ;, ").empty());
}

}  // namespace
}  // namespace fnk::sa
