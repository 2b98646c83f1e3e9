#pragma once
// Composes one mail message: headers, a text part and base64 attachments,
// given out piece by piece so that attachments are read while they are sent.
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fnk::sa {

// The bytes of one attachment, read piece by piece.
class AttachmentSource {
 public:
  virtual ~AttachmentSource() = default;
  // Up to `size` bytes into `buffer`; 0 at the end.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

struct MailAttachment {
  std::string name;          // file name without folder, in the message's charset
  std::string content_type;  // e.g. "application/pdf"
  std::shared_ptr<AttachmentSource> source;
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

  // Base64 lines of attachment data in one piece.
  static constexpr std::size_t kLinesPerPiece = 1024;

  MimeMessage(MailContent content, std::string date, BoundarySource boundaries);

  // The next piece: the headers with the text part, then each attachment's
  // part header and its data in pieces of kLinesPerPiece lines, then the
  // closing boundary. CR LF line ends, not dot-stuffed. False at the end.
  bool Next(std::string& piece);
  // The pieces that are left, in one text.
  std::string Compose();

  // "Mon, 1 Dec 2026 21:52:34 +0530": local time and the local zone offset, English names.
  static std::string FormatDate(std::time_t when);
  // "------=_Next_Part_" with the tick count (10 digits) and a number below 1000 (3 digits).
  static std::string MakeBoundary(unsigned ticks, unsigned random);
  // Every line end (LF, CR or CR LF) as CR LF.
  static std::string NormalizeLineEnds(const std::string& text);
  // Text for the To header: after a comma, one following blank dropped and a fold.
  static std::string FoldRecipients(const std::string& recipients);

 private:
  enum class Stage { kHead, kPartHead, kPartData, kEnd, kDone };

  std::string Headers() const;
  std::string TextPartHeader() const;
  std::string AttachmentHeader(const MailAttachment& attachment) const;
  std::string Head();
  // Base64 lines of the current attachment's next bytes; false at its end.
  bool Data(std::string& piece);

  MailContent content_;
  std::string date_;
  BoundarySource boundaries_;
  std::string boundary_;
  Stage stage_ = Stage::kHead;
  std::size_t attachment_ = 0;
  bool first_line_ = true;
  std::vector<char> buffer_;
};

}  // namespace fnk::sa
