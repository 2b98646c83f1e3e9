#pragma once
// The SMTP commands of one delivery over an open connection: greeting, HELO,
// MAIL FROM, RCPT TO per recipient, DATA; RSET after a refused recipient or DATA.
// No QUIT.
#include <functional>
#include <string>
#include <vector>

#include "smtp_connection.hpp"

namespace fnk::sa {

// Reply time-outs in milliseconds (RFC 5321 4.5.3.2).
struct SmtpTimeouts {
  int greeting = 300000;
  int helo = 300000;
  int mail = 300000;
  int rcpt = 300000;
  int data_start = 120000;
  int data_block = 180000;
  int data_end = 600000;
  int rset = 300000;
  // The whole call: six greeting time-outs.
  int call = 1800000;

  // FNK_SA_SMTP_REPLY_TIMEOUT_MS (milliseconds, 1 or more) replaces the reply
  // time-outs, and the whole call is bound to six of them.
  static SmtpTimeouts FromEnvironment();
};

class SmtpSession {
 public:
  // Gives the message piece by piece; false at its end.
  using MessagePieces = std::function<bool(std::string& piece)>;

  static constexpr std::size_t kMaxAddress = 987;
  // The message goes out in blocks of about this size.
  static constexpr std::size_t kSendBlock = 64 * 1024;

  SmtpSession(SmtpConnection& connection, const SmtpTimeouts& timeouts);

  // Greeting 220, then HELO with the host name and 250.
  bool Hello(const std::string& host_name);
  // MAIL FROM, RCPT TO, DATA and the message; true when the server accepted it.
  bool Deliver(const std::string& sender, const std::vector<std::string>& recipients, const MessagePieces& message);

  // The recipient text split at blanks, "," and ";", empty pieces left out.
  static std::vector<std::string> SplitRecipients(const std::string& text);
  // Appends the piece with a "." doubled at the start of every line;
  // line_start carries from one piece to the next.
  static void AppendDotStuffed(std::string_view piece, bool& line_start, std::string& out);

 private:
  bool Command(const std::string& line, int timeout_ms, int expected, int also = 0);
  void Reset();

  SmtpConnection& connection_;
  SmtpTimeouts timeouts_;
};

}  // namespace fnk::sa
