#include "smtp_session.hpp"

#include <cstdint>
#include <cstdlib>

#include "fnk/platform/number_format.hpp"

namespace fnk::sa {

SmtpTimeouts SmtpTimeouts::FromEnvironment() {
  SmtpTimeouts timeouts;
  const char* text = std::getenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS");
  std::uint64_t value = 0;
  if (text && platform::ParseDigits(text, 86400000, value) && value > 0) {
    int ms = static_cast<int>(value);
    timeouts = SmtpTimeouts{ms, ms, ms, ms, ms, ms, ms, ms};
  }
  return timeouts;
}

SmtpSession::SmtpSession(SmtpConnection& connection, const SmtpTimeouts& timeouts)
    : connection_(connection), timeouts_(timeouts) {}

std::vector<std::string> SmtpSession::SplitRecipients(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ';') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string SmtpSession::DotStuff(const std::string& message) {
  std::string out;
  out.reserve(message.size() + 16);
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  return out;
}

bool SmtpSession::Command(const std::string& line, int timeout_ms, int expected, int also) {
  SmtpReply reply;
  return connection_.Send(line, timeouts_.data_block) && connection_.ReadReply(reply, timeout_ms) &&
         (reply.code == expected || (also != 0 && reply.code == also));
}

void SmtpSession::Reset() {
  if (!Command("RSET\r\n", timeouts_.rset, 250)) connection_.Close();
}

bool SmtpSession::Hello(const std::string& host_name) {
  SmtpReply greeting;
  if (!connection_.ReadReply(greeting, timeouts_.greeting) || greeting.code != 220) return false;
  return Command("HELO " + host_name + "\r\n", timeouts_.helo, 250);
}

bool SmtpSession::Deliver(const std::string& sender, const std::vector<std::string>& recipients,
                          const std::string& message) {
  if (!Command("MAIL FROM:<" + sender + ">\r\n", timeouts_.mail, 250)) return false;
  for (const std::string& recipient : recipients) {
    if (recipient.size() > kMaxAddress || !Command("RCPT TO:<" + recipient + ">\r\n", timeouts_.rcpt, 250, 251)) {
      Reset();
      return false;
    }
  }
  if (!Command("DATA\r\n", timeouts_.data_start, 354)) {
    Reset();
    return false;
  }
  // One send for the message and its end: a small last segment would wait for a delayed ACK.
  std::string data = DotStuff(message);
  data += "\r\n.\r\n";
  SmtpReply reply;
  return connection_.Send(data, timeouts_.data_block) && connection_.ReadReply(reply, timeouts_.data_end) &&
         reply.code == 250;
}

}  // namespace fnk::sa
