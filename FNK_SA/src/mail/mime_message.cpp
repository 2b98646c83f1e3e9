/*
 * Builds one outgoing message as a sequence of pieces: Next steps through the stages, giving first
 * the headers with the text body (Head), then for each attachment a part header and its base64
 * data read in buffers from its source, then the closing boundary. Header texts go through the
 * header encoder, falling back to encoded words when folding cannot bring a line within the limit.
 * The boundary is chosen in Head and reused by every later stage, so the pieces must be taken from
 * the first call onward in order.
 */
#include "mime_message.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base64.hpp"
#include "fnk/platform/number_format.hpp"
#include "header_encoder.hpp"

namespace fnk::sa {
namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Two(int value) { return platform::FormatZeroPadded(static_cast<unsigned>(value), 2); }
}  // namespace

MimeMessage::MimeMessage(MailContent content, std::string date, BoundarySource boundaries)
    : content_(std::move(content)), date_(std::move(date)), boundaries_(std::move(boundaries)) {}

std::string MimeMessage::FormatDate(std::time_t when) {
  std::tm t{};
  if (!localtime_r(&when, &t)) return {};
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330 minutes, written "+0530"; -18000 gives
  // "-0500".
  long offset = t.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::string year = platform::FormatUnsigned(static_cast<unsigned>(t.tm_year + 1900));
  // Years under four digits are padded with leading blanks.
  if (year.size() < 4) year.insert(0, 4 - year.size(), ' ');
  return std::string(kDays[t.tm_wday % 7]) + ", " + platform::FormatUnsigned(static_cast<unsigned>(t.tm_mday)) +
         " " + kMonths[t.tm_mon % 12] + " " + year + " " + Two(t.tm_hour) + ":" + Two(t.tm_min) + ":" +
         Two(t.tm_sec) + " " + sign + Two(static_cast<int>(offset / 60)) + Two(static_cast<int>(offset % 60));
}

std::string MimeMessage::MakeBoundary(unsigned ticks, unsigned random) {
  // Ticks 1234 and random 56 give "------=_Next_Part_0000001234.056".
  return "------=_Next_Part_" + platform::FormatZeroPadded(ticks, 10) + "." +
         platform::FormatZeroPadded(random % 1000, 3);
}

std::string MimeMessage::NormalizeLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = text.find_first_of("\r\n", pos);
    if (at == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, at - pos);
    out += "\r\n";
    // CR LF counts as one line end, a lone CR or LF as one each: "a\r\r\nb" becomes "a\r\n\r\nb".
    pos = at + (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1);
  }
  return out;
}

std::string MimeMessage::FoldRecipients(const std::string& recipients) {
  std::string out;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    out += recipients[i];
    if (recipients[i] == ',') {
      // Only commas fold: "a@x, b@y" becomes "a@x,\r\n\tb@y"; addresses separated by ";" stay on
      // one line.
      if (i + 1 < recipients.size() && recipients[i + 1] == ' ') ++i;
      out += "\r\n\t";
    }
  }
  return out;
}

std::string MimeMessage::Headers() const {
  const std::string& charset = content_.charset;
  const std::string address = "<" + content_.sender_address + ">";
  std::string from = "From: " + address;
  if (!content_.sender_name.empty()) {
    from = "From: " + EncodeDisplayName(content_.sender_name, charset) + " " + address;
    // A name without room to fold goes as encoded words, which can.
    if (!FoldLongLines(from)) from = "From: " + EncodeWords(content_.sender_name, charset) + " " + address;
  }
  std::string subject = "Subject: " + EncodeHeaderText(content_.subject, charset);
  if (!FoldLongLines(subject)) subject = "Subject: " + EncodeWords(content_.subject, charset);
  std::string to = "To: " + FoldRecipients(content_.recipients);
  if (!FoldLongLines(to)) {
    // Addresses joined by ";" alone: a blank after each gives the folds room.
    std::string spaced;
    for (std::size_t i = 0; i < content_.recipients.size(); ++i) {
      spaced += content_.recipients[i];
      const bool blank_follows = i + 1 < content_.recipients.size() && content_.recipients[i + 1] == ' ';
      // A blank after each ";" gives FoldLongLines places to fold, since FoldRecipients folds only
      // after commas.
      if (content_.recipients[i] == ';' && !blank_follows) spaced += ' ';
    }
    to = "To: " + FoldRecipients(spaced);
    FoldLongLines(to);
  }
  return "X-Priority: 3\r\nDate: " + date_ + "\r\n" + from + "\r\n" + subject + "\r\n" + to + "\r\n";
}

std::string MimeMessage::TextPartHeader() const {
  return "Content-Type: text/plain;\r\n\tcharset=\"" + content_.charset +
         "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
}

std::string MimeMessage::AttachmentHeader(const MailAttachment& attachment) const {
  return "Content-Type: " + attachment.content_type + ";\r\n\t" +
         EncodeParameter("name", attachment.name, content_.charset) +
         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\t" +
         EncodeParameter("filename", attachment.name, content_.charset) + "\r\n\r\n";
}

std::string MimeMessage::Head() {
  const std::string body = NormalizeLineEnds(content_.body);
  std::string head = Headers() + "MIME-Version: 1.0\r\n";
  if (!content_.attachments.empty()) {
    boundary_ = boundaries_();
    // Up to 100 more boundaries are drawn while the normalized body or the subject contains the
    // current one; after that the last one is used.
    for (int tries = 0; tries < 100 && (body.find(boundary_) != std::string::npos ||
                                        content_.subject.find(boundary_) != std::string::npos);
         ++tries) {
      boundary_ = boundaries_();
    }
    // The text part becomes the first part, right after the opening delimiter.
    head += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary_ + "\"\r\n\r\n--" + boundary_ + "\r\n";
  }
  head += TextPartHeader();
  head.reserve(head.size() + body.size());
  head += body;
  return head;
}

bool MimeMessage::Data(std::string& piece) {
  // 1024 lines of 57 bytes make a 58368-byte buffer per piece.
  constexpr std::size_t kLineBytes = 57;  // 76 characters
  buffer_.resize(kLineBytes * kLinesPerPiece);
  AttachmentSource* source = content_.attachments[attachment_].source.get();
  std::size_t filled = 0;
  // Read may give fewer bytes than asked, so reading goes on until the buffer is full or the
  // source reports its end.
  while (source != nullptr && filled < buffer_.size()) {
    const std::size_t n = source->Read(buffer_.data() + filled, buffer_.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  piece.clear();
  piece.reserve(kLinesPerPiece * 78);
  for (std::size_t i = 0; i < filled; i += kLineBytes) {
    // CR LF goes between lines, including across pieces, and none after the last, which the next
    // part's leading CR LF ends.
    if (!first_line_) piece += "\r\n";
    first_line_ = false;
    AppendBase64(std::string_view(buffer_.data() + i, std::min(kLineBytes, filled - i)), piece);
  }
  // True only for a full buffer: a 58368-byte file gives one full piece (true), then an empty
  // piece (false) that ends the attachment.
  return filled == buffer_.size();
}

bool MimeMessage::Next(std::string& piece) {
  switch (stage_) {
    case Stage::kHead:
      piece = Head();
      stage_ = content_.attachments.empty() ? Stage::kDone : Stage::kPartHead;
      return true;
    case Stage::kPartHead:
      // The leading CR LF ends the previous body's last line, so the delimiter starts its own
      // line.
      piece = "\r\n--" + boundary_ + "\r\n" + AttachmentHeader(content_.attachments[attachment_]);
      first_line_ = true;
      stage_ = Stage::kPartData;
      return true;
    case Stage::kPartData:
      if (!Data(piece)) {
        // The last data of this attachment: on to the next part or the end.
        content_.attachments[attachment_].source.reset();
        stage_ = ++attachment_ < content_.attachments.size() ? Stage::kPartHead : Stage::kEnd;
      }
      return true;
    case Stage::kEnd:
      piece = "\r\n--" + boundary_ + "--\r\n";
      stage_ = Stage::kDone;
      return true;
    case Stage::kDone:
      break;
  }
  // Every call after the end gives an empty piece and false.
  piece.clear();
  return false;
}

std::string MimeMessage::Compose() {
  std::string out, piece;
  while (Next(piece)) out += piece;
  return out;
}

}  // namespace fnk::sa
