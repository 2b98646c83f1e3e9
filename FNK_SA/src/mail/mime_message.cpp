#include "mime_message.hpp"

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
  long offset = t.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::string year = platform::FormatUnsigned(static_cast<unsigned>(t.tm_year + 1900));
  if (year.size() < 4) year.insert(0, 4 - year.size(), ' ');
  return std::string(kDays[t.tm_wday % 7]) + ", " + platform::FormatUnsigned(static_cast<unsigned>(t.tm_mday)) +
         " " + kMonths[t.tm_mon % 12] + " " + year + " " + Two(t.tm_hour) + ":" + Two(t.tm_min) + ":" +
         Two(t.tm_sec) + " " + sign + Two(static_cast<int>(offset / 60)) + Two(static_cast<int>(offset % 60));
}

std::string MimeMessage::MakeBoundary(unsigned ticks, unsigned random) {
  return "------=_Next_Part_" + platform::FormatZeroPadded(ticks, 10) + "." +
         platform::FormatZeroPadded(random % 1000, 3);
}

std::string MimeMessage::NormalizeLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MimeMessage::FoldRecipients(const std::string& recipients) {
  std::string out;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    out += recipients[i];
    if (recipients[i] == ',') {
      if (i + 1 < recipients.size() && recipients[i + 1] == ' ') ++i;
      out += "\r\n\t";
    }
  }
  return out;
}

std::string MimeMessage::Headers() const {
  std::string from = content_.sender_name.empty()
                         ? "<" + content_.sender_address + ">"
                         : EncodeHeaderText(content_.sender_name, content_.charset) + " <" +
                               content_.sender_address + ">";
  return "X-Priority: 3\r\nDate: " + date_ + "\r\nFrom: " + from + "\r\nSubject: " +
         EncodeHeaderText(content_.subject, content_.charset) + "\r\nTo: " + FoldRecipients(content_.recipients) +
         "\r\n";
}

std::string MimeMessage::TextPartHeader() const {
  return "Content-Type: text/plain;\r\n\tcharset=\"" + content_.charset +
         "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
}

std::string MimeMessage::AttachmentPart(const MailAttachment& attachment) const {
  std::string data = Base64Lines(attachment.data);
  if (!data.empty()) data.resize(data.size() - 2);
  return "Content-Type: " + attachment.content_type + ";\r\n\t" +
         EncodeParameter("name", attachment.name, content_.charset) +
         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\t" +
         EncodeParameter("filename", attachment.name, content_.charset) + "\r\n\r\n" + data;
}

std::string MimeMessage::Compose() const {
  std::string body = NormalizeLineEnds(content_.body);
  if (content_.attachments.empty()) {
    return Headers() + "MIME-Version: 1.0\r\n" + TextPartHeader() + body;
  }
  std::string boundary = boundaries_();
  for (int tries = 0; tries < 100 && (body.find(boundary) != std::string::npos ||
                                      content_.subject.find(boundary) != std::string::npos);
       ++tries) {
    boundary = boundaries_();
  }
  const std::string delimiter = "\r\n--" + boundary;
  std::string out = Headers() + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" +
                    boundary + "\"\r\n\r\n--" + boundary + "\r\n" + TextPartHeader() + body;
  for (const MailAttachment& attachment : content_.attachments) {
    out += delimiter + "\r\n" + AttachmentPart(attachment);
  }
  out += delimiter + "--\r\n";
  return out;
}

}  // namespace fnk::sa
