#pragma once
// One TCP connection to an SMTP server: connect with a time-out per address,
// send and read replies, each within a time-out.
#include <string>
#include <string_view>

#include "smtp_reply_reader.hpp"

namespace fnk::sa {

class SmtpConnection {
 public:
  SmtpConnection() = default;
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;
  ~SmtpConnection();

  // Resolves host for the port and tries each address in order, each for up to
  // connect_timeout_ms; the first that connects is kept.
  bool Connect(const std::string& host, const std::string& port, int connect_timeout_ms);
  // Sends all bytes; false when the peer closes or takes none for timeout_ms.
  bool Send(std::string_view data, int timeout_ms);
  // Reads one reply; false on close, a malformed reply or timeout_ms without its end.
  bool ReadReply(SmtpReply& reply, int timeout_ms);
  void Close();

 private:
  int fd_ = -1;
  SmtpReplyReader reader_;
};

}  // namespace fnk::sa
