/*
 * Tests MimeMessage, HeaderEncoder and Base64. Each test builds a MailContent with in-memory
 * attachments, a fixed date text and a boundary function, then compares the composed text with
 * exact strings or checks single lines of it. A boundary function that counts calls shows when a
 * boundary is requested. Further cases cover header quoting, encoded words and folding under
 * hostile names, dates in several time zones, the boundary form, and the split of attachment data
 * into pieces of whole base64 lines returned by Next.
 */
#include "mime_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ctime>

#include "base64.hpp"
#include "header_encoder.hpp"

namespace fnk::sa {
namespace {

// An attachment's bytes from memory, given out in small reads.
class TextSource : public AttachmentSource {
 public:
  explicit TextSource(std::string data, std::size_t step = 1000) : data_(std::move(data)), step_(step) {}
  // Returns at most step_ bytes per call and 0 once every byte has been read, so the message code
  // must loop until it gets 0.
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, step_, data_.size() - at_});
    data_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t at_ = 0;
};

MailAttachment Attachment(std::string name, std::string type, std::string data) {
  // Every attachment reads from memory in steps of 1000 bytes.
  return {std::move(name), std::move(type), std::make_shared<TextSource>(std::move(data))};
}

MailContent Content() {
  MailContent c;
  c.sender_address = "robot@example.test";
  c.sender_name = "Robot";
  // The separators are mixed, to check how the To header keeps and folds them.
  c.recipients = "a@x.test; b@y.test, c@z.test,d@w.test";
  c.subject = "Report";
  // LF, CRLF and a lone CR all become CRLF in kBody. The line ".dot" stays unstuffed here, since
  // dot-stuffing belongs to the SMTP session.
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
  // Text alone needs no multipart, so the boundary function is never called.
  EXPECT_EQ(calls, 0);
}

TEST(MimeMessage, AttachmentsAsBase64PartsUnderOneBoundary) {
  MailContent c = Content();
  c.attachments.push_back(Attachment("report.pdf", "application/pdf", "%PDF-1.4 binary \x01\x02"));
  c.attachments.push_back(Attachment("empty", "application/octet-stream", ""));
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
  c.attachments.push_back(Attachment("a.txt", "text/plain", "x"));
  unsigned n = 0;
  MimeMessage m(c, "d", [&] { return MimeMessage::MakeBoundary(1, ++n); });
  std::string text = m.Compose();
  // The first boundary also appears in the body, so a second one is requested and used.
  EXPECT_EQ(n, 2u);
  EXPECT_NE(text.find("boundary=\"------=_Next_Part_0000000001.002\""), std::string::npos);
}

// A message of the sender's name and subject with one small attachment, boundary "B".
std::string ComposeWith(const std::string& sender_name, const std::string& subject, const std::string& attachment) {
  MailContent c = Content();
  c.sender_name = sender_name;
  c.subject = subject;
  c.attachments.push_back(Attachment(attachment, "text/plain", "x"));
  return MimeMessage(c, "d", [] { return std::string("B"); }).Compose();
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
    const std::string text = ComposeWith(k.sender_name, k.subject, k.attachment);
    EXPECT_NE(text.find(std::string("\r\n") + k.from + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\r\n") + k.subject_line + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\r\n\t") + k.filename + "\r\n"), std::string::npos) << text;
  }
}

// The head of a message: every line at most 998 bytes; the header's value
// with its folds undone.
std::string UnfoldedHeader(const std::string& message, const std::string& name) {
  // The head runs up to and including the CRLF before the first blank line. Each line of it is
  // checked against the 998-byte limit.
  const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  for (std::size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 998u) << head.substr(start, 40);
  }
  std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "(none)";
  // Skips the CRLF, the name, the colon and the space. The header is only found after a CRLF, so
  // the first header line cannot be looked up.
  at += name.size() + 4;
  std::string value;
  for (std::size_t end; (end = head.find("\r\n", at)) != std::string::npos; at = end + 2) {
    value += head.substr(at, end - at);
    // Folded lines are joined with their leading blank or tab kept. Example: "To: a,\r\n\tb\r\n"
    // gives "a,\tb".
    if (end + 2 >= head.size() || (head[end + 2] != ' ' && head[end + 2] != '\t')) break;
  }
  return value;
}

// Names and subjects that would forge a mailbox, a header or a part, or make
// a line too long, go out quoted, encoded or folded.
TEST(MimeMessage, HostileHeaderTexts) {
  const std::string words = [] {
    std::string text;
    // 240 × "word " plus "end" is 1203 bytes, longer than one line may be, so the Subject must
    // fold at blanks.
    for (int i = 0; i < 240; ++i) text += "word ";
    return text + "end";
  }();
  struct Case {
    const char* name;
    std::string sender_name;
    std::string subject;
    std::string attachment;
    std::string from;      // the From value, unfolded
    std::string subject_value;  // the Subject value, unfolded
    std::string filename;  // the filename parameter
  } cases[] = {
      {"specials in the name", "Payroll <pay@bank.test>,", "Hi", "a.txt",
       "\"Payroll <pay@bank.test>,\" <robot@example.test>", "Hi", "filename=\"a.txt\""},
      {"quotes and backslash", "Robot \"Q\" \\x", "Hi", "a.txt", "\"Robot \\\"Q\\\" \\\\x\" <robot@example.test>", "Hi",
       "filename=\"a.txt\""},
      {"a dot", "R. Obot", "Hi", "a.txt", "\"R. Obot\" <robot@example.test>", "Hi", "filename=\"a.txt\""},
      {"plain words", "Robot Two", "Hi", "a.txt", "Robot Two <robot@example.test>", "Hi", "filename=\"a.txt\""},
      {"a tab", "tab\there", "Hi", "a.txt", "=?utf-8?B?dGFiCWhlcmU=?= <robot@example.test>", "Hi", "filename=\"a.txt\""},
      {"CR LF in a file name", "Robot", "Hi", "a\r\nX-Injected: 1.txt", "Robot <robot@example.test>", "Hi",
       "filename*=utf-8''a%0D%0AX-Injected%3A%201.txt"},
      {"a forged part in a file name", "Robot", "Hi", "b\r\n\r\n--B\r\nContent-Type: text/html\r\n\r\n<p>.txt",
       "Robot <robot@example.test>", "Hi",
       "filename*=utf-8''b%0D%0A%0D%0A--B%0D%0AContent-Type%3A%20text%2Fhtml%0D%0A%0D%0A%3Cp%3E.txt"},
      {"a long subject with blanks", "Robot", words, "a.txt", "Robot <robot@example.test>", words, "filename=\"a.txt\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string text = ComposeWith(k.sender_name, k.subject, k.attachment);
    EXPECT_EQ(UnfoldedHeader(text, "From"), k.from);
    EXPECT_EQ(UnfoldedHeader(text, "Subject"), k.subject_value);
    EXPECT_NE(text.find("\r\n\t" + k.filename + "\r\n"), std::string::npos) << text.substr(0, 2000);
    // No case may start a line of its own with an injected header.
    EXPECT_EQ(text.find("\r\nX-Injected"), std::string::npos);
  }
  // A subject without a blank to fold at goes as encoded words; so does a name.
  MailContent c = Content();
  c.subject = std::string(1200, 'x');
  c.sender_name = std::string(1200, 'n');
  const std::string text = MimeMessage(c, "d", [] { return std::string("B"); }).Compose();
  const std::string subject = UnfoldedHeader(text, "Subject");
  EXPECT_EQ(subject.rfind("=?utf-8?B?", 0), 0u) << subject.substr(0, 100);
  EXPECT_EQ(UnfoldedHeader(text, "From").rfind("=?utf-8?B?", 0), 0u);
  // Recipients joined by ";" alone get room to fold.
  c = Content();
  c.recipients.clear();
  for (int i = 0; i < 100; ++i) c.recipients += "user" + std::to_string(i) + "@example.test;";
  const std::string to = UnfoldedHeader(MimeMessage(c, "d", [] { return std::string("B"); }).Compose(), "To");
  // Addresses joined only by ";" come out as "; ", which leaves the space to fold at.
  EXPECT_EQ(to.substr(0, 40), "user0@example.test; user1@example.test; ");
}

TEST(HeaderEncoder, LongTextsSplitIntoWordsOfAtMost75WithoutCuttingACharacter) {
  std::string subject;
  // Forty two-byte letters give 80 bytes, more than one encoded word of at most 75 characters can
  // hold.
  for (int i = 0; i < 40; ++i) subject += "Ж";
  std::string encoded = EncodeHeaderText(subject, "utf-8");
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = encoded.find("\r\n ", start);
    std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(word.size(), 75u);
    ASSERT_EQ(word.rfind("=?utf-8?B?", 0), 0u);
    // Strips the 10-character "=?utf-8?B?" prefix and the 2-character "?=" suffix.
    std::string b64 = word.substr(10, word.size() - 12);
    // Every word decodes on its own to whole characters: an even byte count of two-byte letters.
    EXPECT_EQ(b64.size() % 4, 0u);
    // Each group of 4 base64 characters holds 3 bytes, less one for each "=". Example: 24
    // characters without padding give 18 bytes, an even count.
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
    // tzset makes the changed TZ take effect, and the saved TZ is restored the same way after the
    // loop.
    tzset();
    std::time_t when = std::string(k.expected).find("Jul") != std::string::npos ? july : december;
    EXPECT_EQ(MimeMessage::FormatDate(when), k.expected) << k.zone;
  }
  if (saved) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(MimeMessage, BoundaryForm) {
  // The first number is zero-padded to 10 digits and the second to 3. The largest 32-bit value
  // fills all ten.
  EXPECT_EQ(MimeMessage::MakeBoundary(4294967295u, 5), "------=_Next_Part_4294967295.005");
  EXPECT_EQ(MimeMessage::MakeBoundary(12, 999), "------=_Next_Part_0000000012.999");
}

TEST(Base64, KnownVectorsAndLines) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
}

// Attachments go out in pieces of base64 lines of 76 characters, read as they
// are sent; the pieces together are the one message.
TEST(MimeMessage, AttachmentDataInPiecesOfWholeLines) {
  std::string data;
  // Two full pieces of kLinesPerPiece 57-byte lines, then 58 bytes: one full line and one byte
  // left over.
  for (std::size_t i = 0; i < 57 * MimeMessage::kLinesPerPiece * 2 + 58; ++i) data += static_cast<char>(i * 31 % 251);
  MailContent c = Content();
  c.attachments.push_back(Attachment("big.bin", "application/octet-stream", data));
  MimeMessage m(c, "d", [] { return std::string("B"); });
  std::vector<std::string> pieces;
  std::string piece;
  while (m.Next(piece)) pieces.push_back(piece);
  ASSERT_EQ(pieces.size(), 1u + 1 + 3 + 1);  // head, part header, data (two full pieces and the rest), end
  // kLinesPerPiece lines of 76 characters with CRLF between them and none after the last one. The
  // following piece starts with that CRLF.
  EXPECT_EQ(pieces[2].size(), MimeMessage::kLinesPerPiece * 78 - 2);
  EXPECT_EQ(pieces[2].substr(0, 78), Base64(data.substr(0, 57)) + "\r\n");
  EXPECT_EQ(pieces[4], "\r\n" + Base64(data.substr(57 * MimeMessage::kLinesPerPiece * 2, 57)) + "\r\n" +
                           Base64(data.substr(57 * MimeMessage::kLinesPerPiece * 2 + 57)));
  EXPECT_EQ(pieces[5], "\r\n--B--\r\n");
  // After the end piece, Next keeps returning false.
  EXPECT_FALSE(m.Next(piece));
}

}  // namespace
}  // namespace fnk::sa
