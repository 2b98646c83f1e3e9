/*
 * Drives one SMTP delivery over an SmtpConnection. Hello reads the 220 greeting and sends HELO.
 * Deliver then sends MAIL FROM, one RCPT TO per recipient and DATA, streams the message
 * dot-stuffed in blocks and reads the final reply. Every command goes through Command, which sends
 * a line and checks the reply code. A refused recipient or DATA leads to Reset, which closes the
 * connection when RSET itself fails. Deliver sends MAIL FROM straight away, so Hello has to read
 * the greeting first on the same connection.
 */
#include "smtp_session.hpp"

#include <cstdint>
#include <cstdlib>

#include "fnk/platform/number_format.hpp"

namespace fnk::sa {

SmtpTimeouts SmtpTimeouts::FromEnvironment() {
  SmtpTimeouts timeouts;
  const char* text = std::getenv("FNK_SA_SMTP_REPLY_TIMEOUT_MS");
  std::uint64_t value = 0;
  // Example: "250" sets all eight reply time-outs to 250 ms and the whole call to 1500 ms. A text
  // ParseDigits rejects, or 0, keeps the defaults. The bound of 86400000 keeps 6 * ms inside int.
  if (text && platform::ParseDigits(text, 86400000, value) && value > 0) {
    int ms = static_cast<int>(value);
    timeouts = SmtpTimeouts{ms, ms, ms, ms, ms, ms, ms, ms, 6 * ms};
  }
  return timeouts;
}

SmtpSession::SmtpSession(SmtpConnection& connection, const SmtpTimeouts& timeouts)
    : connection_(connection), timeouts_(timeouts) {}

std::vector<std::string> SmtpSession::SplitRecipients(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // Each separator ends a piece, and an empty piece is dropped. So "a;, b" gives two addresses,
    // and leading, trailing or repeated separators give nothing.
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

// Works on LF line ends. Example with line_start true: "a\n.b" appends "a\n" and keeps line_start
// true. Then ".b" becomes "..b" and line_start ends false, because the piece stopped mid-line and
// the next piece continues that line.
void SmtpSession::AppendDotStuffed(std::string_view piece, bool& line_start, std::string& out) {
  for (std::size_t pos = 0; pos < piece.size();) {
    if (line_start && piece[pos] == '.') out += '.';
    const std::size_t newline = piece.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? piece.size() : newline + 1;
    out.append(piece.substr(pos, end - pos));
    line_start = newline != std::string_view::npos;
    pos = end;
  }
}

// The line is sent under the data_block time-out and its reply is read under timeout_ms. With also
// at 0 only expected counts, which lets RCPT accept either 250 or 251.
bool SmtpSession::Command(const std::string& line, int timeout_ms, int expected, int also) {
  SmtpReply reply;
  return connection_.Send(line, timeouts_.data_block) && connection_.ReadReply(reply, timeout_ms) &&
         (reply.code == expected || (also != 0 && reply.code == also));
}

void SmtpSession::Reset() {
  // If RSET cannot be sent, gets no reply, or gets a code other than 250, the connection is
  // closed.
  if (!Command("RSET\r\n", timeouts_.rset, 250)) connection_.Close();
}

bool SmtpSession::Hello(const std::string& host_name) {
  SmtpReply greeting;
  if (!connection_.ReadReply(greeting, timeouts_.greeting) || greeting.code != 220) return false;
  return Command("HELO " + host_name + "\r\n", timeouts_.helo, 250);
}

bool SmtpSession::Deliver(const std::string& sender, const std::vector<std::string>& recipients,
                          const MessagePieces& message) {
  // A refused MAIL FROM returns at once, without RSET.
  if (!Command("MAIL FROM:<" + sender + ">\r\n", timeouts_.mail, 250)) return false;
  for (const std::string& recipient : recipients) {
    // An address longer than kMaxAddress is never sent. It ends the transaction with RSET, just
    // like a recipient the server refused.
    if (recipient.size() > kMaxAddress || !Command("RCPT TO:<" + recipient + ">\r\n", timeouts_.rcpt, 250, 251)) {
      Reset();
      return false;
    }
  }
  if (!Command("DATA\r\n", timeouts_.data_start, 354)) {
    Reset();
    return false;
  }
  // The message in blocks, its end with the last one: a small last segment
  // would wait for a delayed ACK.
  std::string block, piece;
  block.reserve(kSendBlock * 2);
  bool line_start = true;
  while (message(piece)) {
    AppendDotStuffed(piece, line_start, block);
    // A block goes out only once it holds kSendBlock bytes or more. What is left after the last
    // piece waits here for the end marker.
    if (block.size() >= kSendBlock) {
      if (!connection_.Send(block, timeouts_.data_block)) return false;
      block.clear();
    }
  }
  // The end marker joins the last block, so both go out in one send. A failed send anywhere in the
  // message returns false without RSET.
  block += "\r\n.\r\n";
  SmtpReply reply;
  return connection_.Send(block, timeouts_.data_block) &&
         connection_.ReadReply(reply, timeouts_.data_end) && reply.code == 250;
}

}  // namespace fnk::sa
