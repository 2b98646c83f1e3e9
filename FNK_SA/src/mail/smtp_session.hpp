#pragma once
// The SMTP commands of one delivery over an open connection: greeting, HELO,
// MAIL FROM, RCPT TO per recipient, DATA; RSET after a refused recipient or DATA.
// No QUIT.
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

  // FNK_SA_SMTP_REPLY_TIMEOUT_MS (milliseconds, 1 or more) replaces all of them.
  static SmtpTimeouts FromEnvironment();
};

class SmtpSession {
 public:
  static constexpr std::size_t kMaxAddress = 987;

  SmtpSession(SmtpConnection& connection, const SmtpTimeouts& timeouts);

  // Greeting 220, then HELO with the host name and 250.
  bool Hello(const std::string& host_name);
  // MAIL FROM, RCPT TO, DATA and the message; true when the server accepted it.
  bool Deliver(const std::string& sender, const std::vector<std::string>& recipients, const std::string& message);

  // The recipient text split at blanks, "," and ";", empty pieces left out.
  static std::vector<std::string> SplitRecipients(const std::string& text);
  // A "." doubled at the start of every line.
  static std::string DotStuff(const std::string& message);

 private:
  bool Command(const std::string& line, int timeout_ms, int expected, int also = 0);
  void Reset();

  SmtpConnection& connection_;
  SmtpTimeouts timeouts_;
};

}  // namespace fnk::sa
