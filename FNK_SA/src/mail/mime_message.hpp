#pragma once
// Composes one mail message: headers, a text part and base64 attachments.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace fnk::sa {

struct MailAttachment {
  std::string name;          // file name without folder, in the message's charset
  std::string content_type;  // e.g. "application/pdf"
  std::string data;
};

struct MailContent {
  std::string sender_address;
  std::string sender_name;
  std::string recipients;  // as written; the To header
  std::string subject;
  std::string body;
  std::string charset;  // "utf-8" or "windows-1251"
  std::vector<MailAttachment> attachments;
};

class MimeMessage {
 public:
  // Gives a boundary on each call; called again while the text part holds the one it gave.
  using BoundarySource = std::function<std::string()>;

  MimeMessage(MailContent content, std::string date, BoundarySource boundaries);

  // The whole message, CR LF line ends, not dot-stuffed.
  std::string Compose() const;

  // "Mon, 1 Dec 2026 21:52:34 +0530": local time and the local zone offset, English names.
  static std::string FormatDate(std::time_t when);
  // "------=_Next_Part_" with the tick count (10 digits) and a number below 1000 (3 digits).
  static std::string MakeBoundary(unsigned ticks, unsigned random);
  // Every line end (LF, CR or CR LF) as CR LF.
  static std::string NormalizeLineEnds(const std::string& text);
  // Text for the To header: after a comma, one following blank dropped and a fold.
  static std::string FoldRecipients(const std::string& recipients);

 private:
  std::string Headers() const;
  std::string TextPartHeader() const;
  std::string AttachmentPart(const MailAttachment& attachment) const;

  MailContent content_;
  std::string date_;
  BoundarySource boundaries_;
};

}  // namespace fnk::sa
