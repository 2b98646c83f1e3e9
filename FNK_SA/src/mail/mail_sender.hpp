#pragma once
// Sends one message to the first mail exchanger of a domain that accepts a
// connection: 0 delivered, 1 no exchanger connected, 2 the exchange failed.
// At most kMaxExchangers exchangers and kMaxAddresses addresses in all are
// tried, and the whole call ends within the time-outs' call bound.
#include <functional>
#include <string>
#include <vector>

#include "fnk/platform/codepage.hpp"
#include "mime_message.hpp"
#include "smtp_session.hpp"

namespace fnk::sa {

struct MailRequest {
  std::string domain;
  std::string sender_address;
  std::string sender_name;
  std::string recipients;
  std::string subject;
  std::string body;
  std::string attachments;  // paths separated by ";"
  int connect_timeout_ms = 0;
};

class MailSender {
 public:
  enum Result { kDelivered = 0, kNotConnected = 1, kExchangeFailed = 2 };

  static constexpr std::size_t kMaxPath = 259;
  static constexpr std::size_t kMaxExchangers = 5;
  static constexpr int kMaxAddresses = 10;

  using ExchangerLookup = std::function<std::vector<std::string>(const std::string& domain)>;

  // Exchangers come from the DNS unless a lookup is given.
  MailSender(platform::CodePage page, const SmtpTimeouts& timeouts, std::string port = "25",
             ExchangerLookup lookup = {});

  int Send(const MailRequest& request) const;

  // False for texts that would change the commands or headers: CR or LF in the
  // sender, name, recipients or subject, "<" or ">" in an address.
  static bool IsSafe(const MailRequest& request);

 private:
  // The message with its attachments open (a file that cannot be read is left out).
  MimeMessage Compose(const MailRequest& request) const;

  platform::CodePage page_;
  SmtpTimeouts timeouts_;
  std::string port_;
  ExchangerLookup lookup_;
};

}  // namespace fnk::sa
