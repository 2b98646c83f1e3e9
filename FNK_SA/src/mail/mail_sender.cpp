/*
 * Sends one mail request: it rejects texts that could change commands or headers, composes the
 * MIME message, looks up the domain's exchangers and tries them in order until one connects and
 * answers the greeting, then delivers over that session. One SmtpConnection is used for all tries;
 * its deadline, set from timeouts_.call before anything else, bounds every connect and exchange,
 * and addresses_left is one budget shared by all exchangers. The message is not built in full;
 * Deliver pulls its pieces through MimeMessage::Next as it sends.
 */
#include "mail_sender.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <random>

#include "attachment_file.hpp"
#include "media_types.hpp"
#include "mx_lookup.hpp"
#include "smtp_connection.hpp"

namespace fnk::sa {
namespace {

bool HasAny(const std::string& text, const char* characters) {
  return text.find_first_of(characters) != std::string::npos;
}

std::string HostName() {
  char name[256] = {};
  // One byte less than the buffer is passed so the zeroed last byte keeps the name terminated even
  // if gethostname truncates it; failure or an empty name gives "localhost".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

unsigned TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // The low 32 bits of steady-clock milliseconds; the value wraps, it is only an input for
  // boundaries.
  return static_cast<unsigned>(static_cast<std::uint64_t>(ms.count()) & 0xFFFFFFFFu);
}

}  // namespace

MailSender::MailSender(platform::CodePage page, const SmtpTimeouts& timeouts, std::string port,
                       ExchangerLookup lookup)
    : page_(page),
      timeouts_(timeouts),
      port_(std::move(port)), lookup_(lookup ? std::move(lookup) : ExchangerLookup(MxLookup::Exchangers)) {}

bool MailSender::IsSafe(const MailRequest& r) {
  return !HasAny(r.sender_address, "\r\n<>") && !HasAny(r.sender_name, "\r\n") &&
         !HasAny(r.recipients, "\r\n<>") && !HasAny(r.subject, "\r\n");
}

MimeMessage MailSender::Compose(const MailRequest& r) const {
  MailContent content;
  content.sender_address = r.sender_address;
  content.sender_name = r.sender_name;
  content.recipients = r.recipients;
  content.subject = r.subject;
  content.body = r.body;
  content.charset = page_ == platform::CodePage::Cp1251 ? "windows-1251" : "utf-8";
  if (!r.attachments.empty()) {
    // Static: the table is read on the first Compose and shared by every later call.
    static const MediaTypes types;  // the system table, read once
    std::size_t start = 0;
    for (;;) {
      // Paths are split at ";"; empty pieces (";;" or a trailing ";") and paths longer than
      // kMaxPath or that do not open are skipped without error.
      std::size_t end = r.attachments.find(';', start);
      std::string path = r.attachments.substr(start, end == std::string::npos ? std::string::npos : end - start);
      MailAttachment attachment;
      if (!path.empty() && path.size() <= kMaxPath &&
          (attachment.source = AttachmentFile::Open(platform::BoundaryToUtf8(path, page_)))) {
        std::size_t slash = path.rfind('/');
        attachment.name = slash == std::string::npos ? path : path.substr(slash + 1);
        attachment.content_type = types.TypeOf(attachment.name);
        content.attachments.push_back(std::move(attachment));
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Seeded once per message; the lambda owns its copy of the engine (mutable), so each boundary it
  // gives differs in the random part as well as the ticks.
  std::mt19937 random(std::random_device{}());
  return MimeMessage(std::move(content), MimeMessage::FormatDate(std::time(nullptr)),
                     [random]() mutable { return MimeMessage::MakeBoundary(TickCount(), random() % 1000); });
}

int MailSender::Send(const MailRequest& request) const {
  // Unsafe requests fail before any connection is attempted.
  if (!IsSafe(request)) return kExchangeFailed;
  SmtpConnection connection;
  // Set before Compose and the lookup, so the call bound covers them as well as the SMTP exchange.
  connection.SetDeadline(SmtpConnection::Clock::now() + std::chrono::milliseconds(timeouts_.call));
  MimeMessage message = Compose(request);
  SmtpSession session(connection, timeouts_);
  std::vector<std::string> exchangers = lookup_(request.domain);
  if (exchangers.size() > kMaxExchangers) exchangers.resize(kMaxExchangers);
  int addresses_left = kMaxAddresses;
  bool connected = false;
  for (const std::string& exchanger : exchangers) {
    // A greeting that fails counts like a failed connect: the connection is closed and the next
    // exchanger is tried, with fewer addresses left.
    if (connection.Connect(exchanger, port_, request.connect_timeout_ms, addresses_left) &&
        session.Hello(HostName())) {
      connected = true;
      break;
    }
    connection.Close();
  }
  if (!connected) return kNotConnected;
  return session.Deliver(request.sender_address, SmtpSession::SplitRecipients(request.recipients),
                         [&message](std::string& piece) { return message.Next(piece); })
             ? kDelivered
             : kExchangeFailed;
}

}  // namespace fnk::sa
