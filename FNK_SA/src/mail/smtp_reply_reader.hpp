#pragma once
// Reads SMTP replies (RFC 5321 4.2) from the bytes a server sends: one line
// "ddd text" or several lines "ddd-text" ending with "ddd text", all with one code.
#include <string>
#include <string_view>

namespace fnk::sa {

struct SmtpReply {
  int code = 0;
  std::string text;  // the lines after the code, joined by LF
};

class SmtpReplyReader {
 public:
  enum class Status { kNeedMore, kDone, kBad };

  static constexpr std::size_t kMaxLine = 4096;
  static constexpr int kMaxLines = 256;

  // Takes more bytes from the server. kDone: reply() holds the reply, and bytes after it
  // stay for the next one. kBad: a malformed or endless reply; the reader stays bad.
  Status Feed(std::string_view data);

  const SmtpReply& reply() const { return reply_; }

 private:
  Status TakeLines();

  std::string pending_;
  SmtpReply reply_;
  SmtpReply partial_;
  int lines_ = 0;
  bool bad_ = false;
};

}  // namespace fnk::sa
