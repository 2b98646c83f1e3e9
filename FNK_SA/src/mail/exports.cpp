// Export of the mail delivery: a thin guard over the C++ code.
#include "fnk_sa.h"
#include "mail_sender.hpp"

namespace {
// Read when the library is loaded.
const fnk::sa::SmtpTimeouts kReplyTimeouts = fnk::sa::SmtpTimeouts::FromEnvironment();
}  // namespace

extern "C" {

int SendEMail(const char* domain, const char* senderAddress, const char* senderName, const char* recipients,
              const char* subject, const char* body, const char* attachments, int timeoutMs) {
  try {
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    fnk::sa::MailRequest request;
    request.domain = text(domain);
    request.sender_address = text(senderAddress);
    request.sender_name = text(senderName);
    request.recipients = text(recipients);
    request.subject = text(subject);
    request.body = text(body);
    request.attachments = text(attachments);
    request.connect_timeout_ms = timeoutMs;
    return fnk::sa::MailSender(fnk::platform::CodePageFromEnvironment(), kReplyTimeouts).Send(request);
  } catch (...) {
    return fnk::sa::MailSender::kExchangeFailed;
  }
}

}  // extern "C"
