#include "mime_message.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base64.hpp"
#include "header_encoder.hpp"

namespace fnk::sa {
namespace {

MailContent Content() {
  MailContent c;
  c.sender_address = "robot@example.test";
  c.sender_name = "Robot";
  c.recipients = "a@x.test; b@y.test, c@z.test,d@w.test";
  c.subject = "Report";
  c.body = "line 1\nline 2\r\n.dot\rend";
  c.charset = "utf-8";
  return c;
}

const char kHeaders[] =
    "X-Priority: 3\r\nDate: Mon, 14 Dec 2026 21:52:34 +0000\r\nFrom: Robot <robot@example.test>\r\n"
    "Subject: Report\r\nTo: a@x.test; b@y.test,\r\n\tc@z.test,\r\n\td@w.test\r\n";
const char kTextHeader[] = "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
const char kBody[] = "line 1\r\nline 2\r\n.dot\r\nend";

TEST(MimeMessage, TextAloneHasNoBoundary) {
  int calls = 0;
  MimeMessage m(Content(), "Mon, 14 Dec 2026 21:52:34 +0000", [&] { return std::to_string(++calls); });
  EXPECT_EQ(m.Compose(), std::string(kHeaders) + "MIME-Version: 1.0\r\n" + kTextHeader + kBody);
  EXPECT_EQ(calls, 0);
}

TEST(MimeMessage, AttachmentsAsBase64PartsUnderOneBoundary) {
  MailContent c = Content();
  c.attachments.push_back({"report.pdf", "application/pdf", "%PDF-1.4 binary \x01\x02"});
  c.attachments.push_back({"empty", "application/octet-stream", ""});
  MimeMessage m(c, "Mon, 14 Dec 2026 21:52:34 +0000", [] { return std::string("------=_Next_Part_0000000042.007"); });
  const std::string b = "------=_Next_Part_0000000042.007";
  std::string expected = std::string(kHeaders) + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" +
                         b + "\"\r\n\r\n--" + b + "\r\n" + kTextHeader + kBody + "\r\n--" + b +
                         "\r\nContent-Type: application/pdf;\r\n\tname=\"report.pdf\"\r\n"
                         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\t"
                         "filename=\"report.pdf\"\r\n\r\n" +
                         Base64("%PDF-1.4 binary \x01\x02") + "\r\n--" + b +
                         "\r\nContent-Type: application/octet-stream;\r\n\tname=\"empty\"\r\n"
                         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\t"
                         "filename=\"empty\"\r\n\r\n\r\n--" + b + "--\r\n";
  EXPECT_EQ(m.Compose(), expected);
}

TEST(MimeMessage, NewBoundaryWhileTheBodyHoldsIt) {
  MailContent c = Content();
  c.body = "quoted: ------=_Next_Part_0000000001.001 end";
  c.attachments.push_back({"a.txt", "text/plain", "x"});
  unsigned n = 0;
  MimeMessage m(c, "d", [&] { return MimeMessage::MakeBoundary(1, ++n); });
  std::string text = m.Compose();
  EXPECT_EQ(n, 2u);
  EXPECT_NE(text.find("boundary=\"------=_Next_Part_0000000001.002\""), std::string::npos);
}

TEST(MimeMessage, HeaderTexts) {
  struct Case {
    const char* name;
    const char* sender_name;
    const char* subject;
    const char* attachment;
    const char* from;
    const char* subject_line;
    const char* filename;
  } cases[] = {
      {"no name", "", "Hi", "a\"b\\c.txt", "From: <robot@example.test>", "Subject: Hi",
       "filename=\"a\\\"b\\\\c.txt\""},
      {"utf-8 name", "Робот", "Отчёт", "отчёт.txt", "From: =?utf-8?B?0KDQvtCx0L7Rgg==?= <robot@example.test>",
       "Subject: =?utf-8?B?0J7RgtGH0ZHRgg==?=", "filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MailContent c = Content();
    c.sender_name = k.sender_name;
    c.subject = k.subject;
    c.attachments.push_back({k.attachment, "text/plain", "x"});
    std::string text = MimeMessage(c, "d", [] { return std::string("B"); }).Compose();
    EXPECT_NE(text.find(std::string("\r\n") + k.from + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\r\n") + k.subject_line + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\r\n\t") + k.filename + "\r\n"), std::string::npos) << text;
  }
}

TEST(HeaderEncoder, LongTextsSplitIntoWordsOfAtMost75WithoutCuttingACharacter) {
  std::string subject;
  for (int i = 0; i < 40; ++i) subject += "Ж";
  std::string encoded = EncodeHeaderText(subject, "utf-8");
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = encoded.find("\r\n ", start);
    std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(word.size(), 75u);
    ASSERT_EQ(word.rfind("=?utf-8?B?", 0), 0u);
    std::string b64 = word.substr(10, word.size() - 12);
    // Every word decodes on its own to whole characters: an even byte count of two-byte letters.
    EXPECT_EQ(b64.size() % 4, 0u);
    std::size_t bytes = b64.size() / 4 * 3 - (b64.back() == '=') - (b64.size() > 1 && b64[b64.size() - 2] == '=');
    EXPECT_EQ(bytes % 2, 0u);
    joined += b64;
    if (end == std::string::npos) break;
    start = end + 3;
  }
  EXPECT_GT(encoded.find("\r\n "), 0u);
}

TEST(MimeMessage, DateInEnglishWithTheZoneOffset) {
  struct Case {
    const char* zone;
    const char* expected;
  } cases[] = {
      {"UTC", "Mon, 14 Dec 2026 21:52:34 +0000"},
      {"America/St_Johns", "Mon, 14 Dec 2026 18:22:34 -0330"},
      {"Asia/Kolkata", "Tue, 15 Dec 2026 03:22:34 +0530"},
      {"America/St_Johns", "Sun, 5 Jul 2026 05:00:00 -0230"},
  };
  const char* saved = std::getenv("TZ");
  std::string old = saved ? saved : "";
  const std::time_t december = 1797285154;  // 2026-12-14 21:52:34 UTC
  const std::time_t july = 1783236600;      // 2026-07-05 08:30:00 UTC
  for (const Case& k : cases) {
    setenv("TZ", k.zone, 1);
    tzset();
    std::time_t when = std::string(k.expected).find("Jul") != std::string::npos ? july : december;
    EXPECT_EQ(MimeMessage::FormatDate(when), k.expected) << k.zone;
  }
  if (saved) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(MimeMessage, BoundaryForm) {
  EXPECT_EQ(MimeMessage::MakeBoundary(4294967295u, 5), "------=_Next_Part_4294967295.005");
  EXPECT_EQ(MimeMessage::MakeBoundary(12, 999), "------=_Next_Part_0000000012.999");
}

TEST(Base64, KnownVectorsAndLines) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  std::string lines = Base64Lines(std::string(58, 'a'));
  EXPECT_EQ(lines.find("\r\n"), 76u);
  EXPECT_EQ(lines.size(), 76u + 2 + 4 + 2);
}

}  // namespace
}  // namespace fnk::sa
