// SendEMail through dlopen, run by a host program inside a network namespace of
// the test, against the SMTP server of the tests (aiosmtpd) in a second
// namespace and MX records from the DNS server of the tests:
//   10.50.0.25, 10.50.0.26  aiosmtpd on port 25
//   10.50.0.27              an address where nothing listens
//   10.50.0.28              a tarpit: takes connections, never greets
//   10.50.1.0/24            addresses where nothing listens
//   10.60.0.99              dropped without an answer
// The server writes what Python's email package reads in each message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "fnk/testenv/sanitized.hpp"
#include "fnk/testenv/fixture_skip.hpp"
#include "mail_summary.hpp"
#include "netns.hpp"
#include "test_folder.hpp"
#include "test_server.hpp"

namespace {

using fnk::sa::testing::ReadFile;
using fnk::testenv::CommandResult;
using fnk::testenv::Netns;
using fnk::testenv::RunCommand;
using fnk::testenv::TestServer;

const char kDnsTable[] =
    "mail.test MX 10 mx1.mail.test\n"
    "mx1.mail.test A 10.50.0.25\n"
    "order.test MX 50 second.order.test\n"
    "order.test MX 5 first.order.test\n"
    "first.order.test A 10.50.0.25\n"
    "second.order.test A 10.50.0.26\n"
    "refusing.test MX 10 closed.refusing.test\n"
    "refusing.test MX 20 open.refusing.test\n"
    "closed.refusing.test A 10.50.0.27\n"
    "open.refusing.test A 10.50.0.25\n"
    "nomx.test A 10.50.0.25\n"
    "silent.test MX 10 quiet.silent.test\n"
    "quiet.silent.test A 10.60.0.99\n"
    "wide.test MX 10 wide.mail.test\n";

// 1,500 exchangers that are tarpits, and one exchanger of 20 closed addresses.
std::string BoundTable() {
  std::string table;
  // Every tarpit exchanger has the same preference and its own name, so each one tried costs a
  // separate name lookup.
  for (int i = 0; i < 1500; ++i) table += "many.test MX 10 tp" + std::to_string(i) + ".many.test\n";
  for (int i = 0; i < 1500; ++i) table += "tp" + std::to_string(i) + ".many.test A 10.50.0.28\n";
  // These 20 addresses sit in the range the mx namespace routes locally with no listener, so each
  // connect is refused.
  for (int i = 1; i <= 20; ++i) table += "wide.mail.test A 10.50.1." + std::to_string(i) + "\n";
  return table;
}

std::string HostName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is cut
  // short.
  gethostname(name, sizeof name - 1);
  return name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so replacing "\n" with "\r\n" does not loop:
  // "a\nb" becomes "a\r\nb" at 1, and the next search starts at 3 and finds nothing.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Mail {
  std::string domain = "mail.test";
  std::string sender = "robot@sender.test";
  std::string name = "Robot";
  std::string recipients = "a@mail.test; b@mail.test";
  std::string subject = "Plain";
  std::string body = "text";
  std::string attachments;
  // Passed to the host program as its last argument.
  int timeout_ms = 1000;
};

class MailNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests are skipped, not failed, when namespaces or aiosmtpd are not available.
    if (std::string why = fnk::testenv::NamespaceSkipReason(); !why.empty()) FNK_FIXTURE_UNAVAILABLE(why);
    if (access("/usr/lib/python3/dist-packages/aiosmtpd", F_OK) != 0) FNK_FIXTURE_UNAVAILABLE("python3-aiosmtpd is missing");
    test_ = std::make_unique<Netns>("mail", std::vector<std::string>{"--dns", "10.20.0.1"});
    mx_ = std::make_unique<Netns>("mx");
    ASSERT_TRUE(test_->Ok() && mx_->Ok());
    Must(Netns::Helper({"veth", test_->Name(), "t0", mx_->Name(), "m0"}));
    Must(Netns::Helper({"addr", test_->Name(), "t0", "10.20.0.1/24"}));
    Must(Netns::Helper({"addr", mx_->Name(), "m0", "10.20.0.2/24"}));
    for (const char* net : {"10.50.0.0/24", "10.50.1.0/24", "10.60.0.0/24"}) {
      // All three server ranges are reached through the mx namespace.
      Must(RunCommand({"/usr/sbin/ip", "-n", test_->Name(), "route", "add", net, "via", "10.20.0.2"}));
    }
    for (const char* a : {"10.50.0.25/32", "10.50.0.26/32", "10.50.0.27/32", "10.50.0.28/32"}) {
      Must(RunCommand({"/usr/sbin/ip", "-n", mx_->Name(), "addr", "add", a, "dev", "lo"}));
    }
    // A local route for the whole /24 makes every address in it answer in mx without being
    // assigned one by one.
    Must(RunCommand({"/usr/sbin/ip", "-n", mx_->Name(), "route", "add", "local", "10.50.1.0/24", "dev", "lo"}));
    folder_ = test_folder_.Path();
    // The DNS server's table is the fixed records plus the generated bulk records.
    std::ofstream(folder_ + "/dns.table") << kDnsTable << BoundTable();
    mkdir((folder_ + "/smtp").c_str(), 0700);
    dns_ = std::make_unique<TestServer>(test_->Name(), std::vector<std::string>{
        "/usr/bin/python3", fnk::testenv::Script("dns_server.py"), "--table", folder_ + "/dns.table",
        "--address", "10.20.0.1", "--log", folder_ + "/dns.log"});
    if (!dns_->Ready()) FNK_FIXTURE_UNAVAILABLE("the DNS server did not start: " + dns_->Output());
    smtp_ = std::make_unique<TestServer>(mx_->Name(), std::vector<std::string>{
        "/usr/bin/python3", fnk::testenv::Script("smtp_server.py"), "--address", "10.50.0.25", "--address",
        "10.50.0.26", "--record", folder_ + "/smtp", "--refuse", "bad@mail.test", "--summary", "--max-size", "0",
        "--silent", "10.50.0.28"});
    if (!smtp_->Ready()) FNK_FIXTURE_UNAVAILABLE("the SMTP server did not start: " + smtp_->Output());
  }

  void TearDown() override {
    // Servers are stopped before the namespaces they were started in are dropped.
    smtp_.reset();
    dns_.reset();
    test_.reset();
    mx_.reset();
    // Tests set these with setenv; clearing them keeps them out of later tests.
    unsetenv("TZ");
    unsetenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS");
  }

  static void Must(const CommandResult& r) { ASSERT_EQ(r.exit_code, 0) << r.out << r.err; }

  // The host program sends; with address_space, under that limit (not with sanitizers, which need more).
  int Send(const Mail& m, const std::string& address_space = {}) {
    // The argument order is the one the host program reads: library, then the Mail fields, then
    // the timeout.
    std::vector<std::string> command = {FNK_SA_MAIL_HOST, FNK_SA_LIBRARY, m.domain, m.sender, m.name, m.recipients,
                                        m.subject, m.body, m.attachments, std::to_string(m.timeout_ms)};
#ifndef FNK_SANITIZED
    // prlimit runs the host under an address-space limit of that many bytes.
    if (!address_space.empty()) command.insert(command.begin(), {"/usr/bin/prlimit", "--as=" + address_space, "--"});
#else
    (void)address_space;
#endif
    CommandResult r = test_->Exec(command);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The result is the integer the host prints; an empty output gives -1.
    return r.out.empty() ? -1 : std::atoi(r.out.c_str());
  }

  std::string Events() { return ReadFile(folder_ + "/smtp/events"); }
  std::string Message(int n) { return ReadFile(folder_ + "/smtp/message-" + std::to_string(n)); }
  fnk::sa::test::MailSummary Summary(int n) {
    return fnk::sa::test::ParseMailSummary(ReadFile(folder_ + "/smtp/message-" + std::to_string(n) + ".summary"));
  }
  int MessagesReceived() {
    int n = 0;
    std::istringstream lines(Events());
    // The events file holds one " MESSAGE " line per message the server accepted.
    for (std::string line; std::getline(lines, line);) n += line.find(" MESSAGE ") != std::string::npos;
    return n;
  }
  // Connect attempts made in the test's namespace so far.
  long ActiveOpens() {
    // The counters are read inside the test namespace, because /proc/net/snmp is per namespace.
    // The file holds a "Tcp: " line of names followed by a "Tcp: " line of values, which are
    // paired column by column.
    std::istringstream in(test_->Exec({"/bin/cat", "/proc/net/snmp"}).out);
    std::string header, values;
    while (std::getline(in, header)) {
      if (header.rfind("Tcp: ", 0) != 0 || !std::getline(in, values)) continue;
      std::istringstream names(header), numbers(values);
      std::string n, v;
      while (names >> n && numbers >> v) {
        if (n == "ActiveOpens") return std::atol(v.c_str());
      }
    }
    // -1 when no Tcp ActiveOpens column is found.
    return -1;
  }

  std::unique_ptr<Netns> test_, mx_;
  std::unique_ptr<TestServer> dns_, smtp_;
  fnk::sa::testing::TestFolder test_folder_;
  std::string folder_;
};

// The Date header's text after checking its form, that it is now, and its zone offset.
std::string CheckedDate(const std::string& message, const std::string& offset) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::smatch m;
  std::regex form(
      "\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), ([1-9]|[12][0-9]|3[01]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
      "Nov|Dec) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) ([+-][0-9]{4})\r\n");
  if (!std::regex_search(message, m, form)) {
    ADD_FAILURE() << "no Date line of the expected form";
    return "";
  }
  std::tm t{};
  t.tm_mday = std::stoi(m[2]);
  // Each month takes three characters in months, so "Mar" at 6 gives index 2.
  t.tm_mon = static_cast<int>(months.find(m[3].str()) / 3);
  t.tm_year = std::stoi(m[4]) - 1900;
  t.tm_hour = std::stoi(m[5]);
  t.tm_min = std::stoi(m[6]);
  t.tm_sec = std::stoi(m[7]);
  EXPECT_EQ(m[8].str(), offset);
  const int sign = offset[0] == '-' ? -1 : 1;
  // For "-0330": sign -1 and shift = -(3·3600 + 30·60) = -12600 seconds.
  const long shift = sign * (std::stol(offset.substr(1, 2)) * 3600 + std::stol(offset.substr(3, 2)) * 60);
  // timegm reads the wall-clock fields as UTC. Subtracting shift then gives the real instant; with
  // "-0330" that is the wall time plus 12600 s.
  const std::time_t local = timegm(&t);
  std::tm check{};
  gmtime_r(&local, &check);
  // The weekday is checked against the date the header itself states.
  EXPECT_EQ(m[1].str(), days[check.tm_wday]);
  // The stated time must be within two minutes of now.
  EXPECT_LT(std::labs(static_cast<long>(local - shift - std::time(nullptr))), 120L);
  // Returns the header's value: 8 characters of "\r\nDate: " are skipped, and 10 in all are
  // dropped, counting the closing CR LF.
  return message.substr(m.position(0) + 8, m.length(0) - 10);
}

std::string Base64File(const std::string& path) {
  CommandResult r = RunCommand({"/usr/bin/base64", "-w", "76", path});
  // base64 wraps at 76 columns with LF; mail lines need CR LF. The last CR LF is cut because the
  // expected text adds the separator itself.
  std::string text = Replace(r.out, "\n", "\r\n");
  return text.size() >= 2 ? text.substr(0, text.size() - 2) : text;
}

const char kTextPart[] = "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";

TEST_F(MailNetwork, TextAloneArrivesAsComposed) {
  setenv("TZ", "America/St_Johns", 1);
  Mail m;
  // The body mixes LF, CR LF, a lone CR and lines starting with dots. The expected text shows
  // every line end arriving as CR LF, dot lines as written, and a final CR LF added.
  m.body = "first\n.\n..two\r\nthird\rlast.";
  ASSERT_EQ(Send(m), 0);
  // The exact event sequence: one HELO with this host's name, one RCPT per recipient, then one
  // message to both.
  EXPECT_EQ(Events(), "10.50.0.25 HELO " + HostName() + "\n10.50.0.25 RCPT a@mail.test\n10.50.0.25 RCPT b@mail.test\n" +
                          "10.50.0.25 MESSAGE 1 robot@sender.test a@mail.test,b@mail.test " + HostName() + "\n");
  const std::string received = Message(1);
  const std::string date = CheckedDate(received, std::string(received).find("Jul") != std::string::npos ? "-0230" : "-0330");
  EXPECT_EQ(received, "X-Priority: 3\r\nDate: " + date +
                          "\r\nFrom: Robot <robot@sender.test>\r\nSubject: Plain\r\nTo: a@mail.test; b@mail.test\r\n"
                          "MIME-Version: 1.0\r\n" + kTextPart + "first\r\n.\r\n..two\r\nthird\r\nlast.\r\n");
  // A text-only mail is sent without a multipart boundary.
  EXPECT_EQ(received.find("boundary"), std::string::npos);
}

TEST_F(MailNetwork, AttachmentsArriveAsComposed) {
  setenv("TZ", "Asia/Kolkata", 1);
  std::string binary;
  // 1000 bytes of i·7 mod 256, so every byte value appears.
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 7 % 256);
  const std::string pdf = folder_ + "/report.pdf", fnkq = folder_ + "/data.fnkq", ru = folder_ + "/Отчёт.txt";
  std::ofstream(pdf, std::ios::binary) << binary;
  std::ofstream(fnkq, std::ios::binary) << "x";
  std::ofstream(ru, std::ios::binary) << "текст\n";
  // The path is expected to be dropped from the message.
  const std::string too_long = folder_ + "/" + std::string(250, 'l') + ".txt";  // over 259 characters
  std::ofstream(too_long, std::ios::binary) << "dropped";
  ASSERT_GT(too_long.size(), 259u);
  Mail m;
  m.name = "Робот";
  m.subject = "Отчёт";
  m.recipients = "a@mail.test, c@mail.test";
  // The list holds a missing file, the over-long path and a trailing separator. The expected text
  // has parts only for report.pdf, data.fnkq and the Cyrillic name, in list order.
  m.attachments = pdf + ";" + folder_ + "/missing.bin;" + fnkq + ";" + too_long + ";" + ru + ";";
  ASSERT_EQ(Send(m), 0);
  EXPECT_NE(Events().find("MESSAGE 1 robot@sender.test a@mail.test,c@mail.test"), std::string::npos) << Events();
  const std::string received = Message(1);
  const std::string date = CheckedDate(received, "+0530");
  std::smatch found;
  // The boundary is a fixed prefix, 10 digits, a dot and 3 digits; it is captured here because the
  // digits vary.
  ASSERT_TRUE(std::regex_search(received, found, std::regex("boundary=\"(------=_Next_Part_[0-9]{10}\\.[0-9]{3})\"")));
  const std::string b = found[1];
  auto part = [&](const std::string& type, const std::string& name, const std::string& path) {
    // Each attachment part repeats its name in both Content-Type and Content-Disposition, with
    // base64 content.
    return "\r\n--" + b + "\r\nContent-Type: " + type + ";\r\n\tname" + name +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\tfilename" + name +
           "\r\n\r\n" + Base64File(path);
  };
  // Non-ASCII name and subject arrive as UTF-8 encoded words. The comma-separated To list is
  // folded after the comma. The Cyrillic file name uses the filename* form with percent escapes.
  // Types follow the extension, and the unknown .fnkq becomes application/octet-stream.
  const std::string expected =
      "X-Priority: 3\r\nDate: " + date + "\r\nFrom: =?utf-8?B?0KDQvtCx0L7Rgg==?= <robot@sender.test>\r\n"
      "Subject: =?utf-8?B?0J7RgtGH0ZHRgg==?=\r\nTo: a@mail.test,\r\n\tc@mail.test\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" +
      kTextPart + "text" + part("application/pdf", "=\"report.pdf\"", pdf) +
      part("application/octet-stream", "=\"data.fnkq\"", fnkq) +
      part("text/plain", "*=utf-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.txt", ru) + "\r\n--" + b + "--\r\n\r\n";
  EXPECT_EQ(received, expected);
}

TEST_F(MailNetwork, Outcomes) {
  struct Case {
    const char* name;
    std::string domain;
    std::string recipients;
    int result;
    std::string delivered_at;  // local address of the message, "" for none
    bool reset;
    // The longest a Send may take in this case, in milliseconds.
    int max_ms;
  } cases[] = {
      {"answer order over preference", "order.test", "a@order.test", 0, "10.50.0.26", false, 3000},
      {"a refusing first exchanger", "refusing.test", "a@refusing.test", 0, "10.50.0.25", false, 3000},
      {"no MX record", "nomx.test", "a@nomx.test", 1, "", false, 3000},
      {"no such domain", "nxdomain.test", "a@nxdomain.test", 1, "", false, 3000},
      {"a silent exchanger", "silent.test", "a@silent.test", 1, "", false, 3000},
      {"a rejected recipient", "mail.test", "a@mail.test;bad@mail.test", 2, "", true, 3000},
  };
  // Message numbers in the events file keep growing across cases, so the expected number is
  // counted here.
  int messages = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mail m;
    m.domain = k.domain;
    m.recipients = k.recipients;
    m.timeout_ms = 500;
    // The events file accumulates over all cases; only what this case adds is checked.
    const std::size_t events_before = Events().size();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(m), k.result);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(ms, k.max_ms);
    if (k.domain == "silent.test") {
      // With a 500 ms timeout, the silent exchanger must be waited on for nearly the whole
      // timeout, not given up early.
      EXPECT_GE(ms, 450);
    }
    const std::string events = Events().substr(events_before);
    if (!k.delivered_at.empty()) {
      ++messages;
      EXPECT_NE(events.find(k.delivered_at + " MESSAGE " + std::to_string(messages) + " "), std::string::npos) << events;
    } else {
      EXPECT_EQ(events.find("MESSAGE"), std::string::npos) << events;
    }
    // A reset is expected only when a recipient is rejected, as in the last case.
    EXPECT_EQ(events.find(" RSET") != std::string::npos, k.reset) << events;
  }
}

TEST_F(MailNetwork, UnsafeTextsReachNoServer) {
  struct Case {
    const char* name;
    void (*change)(Mail&);
  } cases[] = {
      {"CR LF in the sender", [](Mail& m) { m.sender = "a@sender.test\r\nRCPT TO:<x@y.test>"; }},
      {"LF in the name", [](Mail& m) { m.name = "Robot\nBcc: x@y.test"; }},
      {"CR in the recipients", [](Mail& m) { m.recipients = "a@mail.test\rDATA"; }},
      {"LF in the subject", [](Mail& m) { m.subject = "Hi\nX-Evil: 1"; }},
      {"> in the sender", [](Mail& m) { m.sender = "a@sender.test> SIZE=1"; }},
      {"< in a recipient", [](Mail& m) { m.recipients = "a@mail.test;<b@mail.test"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mail m;
    k.change(m);
    // Every case is refused with result 2.
    EXPECT_EQ(Send(m), 2);
  }
  // Nothing was resolved and no server event was logged, so the texts were refused before any
  // network use.
  EXPECT_EQ(ReadFile(folder_ + "/dns.log"), "");
  EXPECT_EQ(Events(), "");
}

// Names, subjects and file names that would forge a mailbox, a header or a
// part, as a mail reader sees them: one From mailbox, no injected header,
// every attachment's name as it was, no line longer than 998 bytes.
TEST_F(MailNetwork, HostileTextsAsAMailReaderSeesThem) {
  const std::string words = [] {
    std::string text;
    // 240 times "word " plus "end" is 1203 characters, which must be folded to keep lines at 998
    // bytes or less.
    for (int i = 0; i < 240; ++i) text += "word ";
    return text + "end";
  }();
  struct Case {
    const char* name;
    std::string sender_name;
    std::string subject;
    std::vector<std::string> files;
  } cases[] = {
      {"a second mailbox in the name", "Payroll <pay@bank.test>,", "Salary", {}},
      {"quotes, backslash, semicolon", "Robot \"Q\" \\ x; y: z", "Report", {}},
      {"a subject of 1,200 characters", "Robot", words, {}},
      {"a subject without a blank", "Robot", std::string(1200, 's'), {}},
      {"CR LF in file names", "Robot", "Files",
       {"a\r\nX-Injected: 1.txt", "b\r\n\r\n--x\r\nContent-Type: text-html\r\n\r\n<p>forged.txt", "c\"q\".txt"}},
  };
  // The top-level header names in the order the reader sees them.
  const std::vector<std::string> headers = {"X-Priority", "Date", "From", "Subject", "To", "MIME-Version", "Content-Type"};
  int message = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mail m;
    m.name = k.sender_name;
    m.subject = k.subject;
    m.recipients = "a@mail.test";
    std::vector<std::string> paths;
    for (const std::string& file : k.files) {
      paths.push_back(folder_ + "/" + file);
      std::ofstream(paths.back(), std::ios::binary) << "content of " << file;
      m.attachments += (m.attachments.empty() ? "" : ";") + paths.back();
    }
    ASSERT_EQ(Send(m), 0);
    const fnk::sa::test::MailSummary summary = Summary(++message);
    ASSERT_EQ(summary.error, "");
    EXPECT_EQ(summary.defects, 0);
    std::vector<std::string> expected_headers = headers;
    // A mail without attachments carries its transfer encoding among the top-level headers.
    if (k.files.empty()) expected_headers.push_back("Content-Transfer-Encoding");
    EXPECT_EQ(summary.HeaderNames(), expected_headers);
    ASSERT_EQ(summary.from.size(), 1u);
    EXPECT_EQ(summary.from[0].first, k.sender_name);
    EXPECT_EQ(summary.from[0].second, "robot@sender.test");
    EXPECT_EQ(summary.Header("Subject"), k.subject);
    EXPECT_LE(summary.longest, 998u);
    // The text is part 0, followed by one part per file.
    ASSERT_EQ(summary.parts.size(), 1 + k.files.size()) << Message(message);
    for (std::size_t i = 0; i < k.files.size(); ++i) {
      // The reader must get each file name back exactly as written, CR LF and quotes included.
      EXPECT_EQ(summary.parts[i + 1].filename, k.files[i]);
      EXPECT_EQ(summary.parts[i + 1].sha256, fnk::sa::test::Sha256OfFile(paths[i]));
    }
  }
}

// 1,500 tarpit exchangers in one answer: at most 5 are tried (their names
// asked, their addresses connected), and the call ends in its bound; an
// exchanger of 20 closed addresses gets 10 connect attempts at most.
TEST_F(MailNetwork, ExchangersAndAddressesAreBounded) {
  // Reply timeout of 300 ms per tarpit, so five tarpits keep the call well inside the 8-second
  // check.
  setenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS", "300", 1);
  Mail m;
  m.domain = "many.test";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(m), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  int connects = 0;
  std::istringstream events(Events());
  // Only 5 of the 1500 tarpits are connected to.
  for (std::string line; std::getline(events, line);) connects += line == "10.50.0.28 CONNECT";
  EXPECT_EQ(connects, 5);
  int lookups = 0;
  std::istringstream log(ReadFile(folder_ + "/dns.log"));
  for (std::string line; std::getline(log, line);) lookups += line.find(".many.test ") != std::string::npos;
  // Only tarpit names are counted, so between 5 and 10 lookups means no more than the tried
  // exchangers were asked.
  EXPECT_GE(lookups, 5);
  EXPECT_LE(lookups, 10);

  const long before = ActiveOpens();
  m.domain = "wide.test";
  EXPECT_EQ(Send(m), 1);
  // Of the 20 refusing addresses, exactly 10 are tried.
  EXPECT_EQ(ActiveOpens() - before, 10);
}

// A 100 MiB attachment is read while it is sent: the host gets by in an
// address space far smaller than the message, which arrives whole.
TEST_F(MailNetwork, AHundredMebibyteAttachmentInASmallAddressSpace) {
  const std::string path = folder_ + "/big.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 100; ++i) {
      std::string mebibyte(1 << 20, '\0');
      // Each 4096-byte page starts with a byte from i + j/4096, cut to a char, so pages differ and
      // a lost or reordered page changes the hash.
      for (std::size_t j = 0; j < mebibyte.size(); j += 4096) mebibyte[j] = static_cast<char>(i + j / 4096);
      out << mebibyte;
    }
  }
  Mail m;
  m.recipients = "a@mail.test";
  m.attachments = path;
  m.timeout_ms = 2000;
  // 200u << 20 is 209,715,200 bytes, a 200 MiB limit.
  ASSERT_EQ(Send(m, std::to_string(200u << 20)), 0);
  const fnk::sa::test::MailSummary summary = Summary(1);
  ASSERT_EQ(summary.parts.size(), 2u) << summary.error;
  // 100u << 20 is 104,857,600 bytes: the whole file arrived.
  EXPECT_EQ(summary.parts[1].size, 100u << 20);
  EXPECT_EQ(summary.parts[1].sha256, fnk::sa::test::Sha256OfFile(path));
}

}  // namespace
