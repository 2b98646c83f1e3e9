#pragma once
// One TCP connection to an SMTP server: connect with a time-out per address,
// send and read replies, each within a time-out, and all by one deadline.
#include <chrono>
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

  using Clock = std::chrono::steady_clock;

  // Every wait (connect, send, reply) ends by this time at the latest.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Resolves host for the port and tries its addresses in order, each for up
  // to connect_timeout_ms, while addresses_left (counted down) allows; the
  // first that connects is kept.
  bool Connect(const std::string& host, const std::string& port, int connect_timeout_ms, int& addresses_left);
  // Sends all bytes; false when the peer closes or takes none for timeout_ms.
  bool Send(std::string_view data, int timeout_ms);
  // Reads one reply; false on close, a malformed reply or timeout_ms without its end.
  bool ReadReply(SmtpReply& reply, int timeout_ms);
  void Close();

 private:
  // The earlier of now + timeout_ms and the deadline.
  Clock::time_point Until(int timeout_ms) const;

  int fd_ = -1;
  SmtpReplyReader reader_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace fnk::sa
