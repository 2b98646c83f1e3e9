/*
 * Sends event reports to a local log daemon over a Unix datagram socket. Register connects to the
 * journal socket path first and falls back to the syslog path, and the EventSource it returns
 * keeps the connected descriptor and which kind it is. Report builds one datagram per call:
 * journal records are newline-ended fields, while syslog gets a single "<pri>tag[pid]: message"
 * line. Both formats derive the priority from the top two bits of the event id. FormatEventMessage
 * expands %N inserts separately, and Report does not call it.
 */
#include "fnk/service/event_log.hpp"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fnk/platform/number_format.hpp"

namespace fnk::service {
namespace {

int ConnectDatagram(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating NUL, which the zero-initialized addr already
  // supplies.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string HexId(std::uint32_t id) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  // Emits eight nibbles, most significant first, so the text is always ten characters, e.g.
  // 0xC0000001 gives "0xc0000001".
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(id >> shift) & 0xF];
  return out;
}

// Syslog lines are one line: control characters become blanks.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The unsigned cast keeps bytes from 0x80 up, such as UTF-8, and replaces only C0 controls and
    // DEL.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

std::string FormatEventMessage(std::string_view text, const std::vector<std::string>& strings) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' that is the last character is copied literally.
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    unsigned number = 0;
    while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '9') number = number * 10 + (text[j++] - '0');
    // With no digits, %0, or a number past the insert count, only the '%' is copied here, and the
    // digits follow as plain text on later passes.
    if (j == i + 1 || number == 0 || number > strings.size()) {
      out += text[i];
      continue;
    }
    out += strings[number - 1];
    // Setting i to j-1 makes the loop's ++i land just after the digits.
    i = j - 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int EventPriority(std::uint32_t eventId) {
  // The top two id bits choose the syslog severity: 2 gives 4 (warning), 3 gives 3 (error), and 0
  // or 1 give 6 (informational).
  switch (eventId >> 30) {
    case 2:
      return 4;
    case 3:
      return 3;
    default:
      return 6;
  }
}

void AppendJournalField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  // Uses the journal's native field forms: "NAME=value\n", or for values containing LF, "NAME\n"
  // followed by a 64-bit little-endian length, the raw value and "\n".
  if (value.find('\n') == std::string_view::npos) {
    out += '=';
    out.append(value);
  } else {
    out += '\n';
    std::uint64_t size = value.size();
    // Byte i holds bits 8i to 8i+7, so the length is little-endian whatever the host order.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
    out.append(value);
  }
  out += '\n';
}

std::unique_ptr<EventSource> EventSource::Register(std::string sourceName, std::string syslogTag,
                                                   const EventLogPaths& paths) {
  // Syslog is tried only when the journal socket cannot be connected, and null is returned when
  // neither connects.
  if (int fd = ConnectDatagram(paths.journal); fd >= 0) {
    return std::unique_ptr<EventSource>(new EventSource(fd, Kind::Journal, std::move(sourceName), std::move(syslogTag)));
  }
  if (int fd = ConnectDatagram(paths.syslog); fd >= 0) {
    return std::unique_ptr<EventSource>(new EventSource(fd, Kind::Syslog, std::move(sourceName), std::move(syslogTag)));
  }
  return nullptr;
}

EventSource::EventSource(int fd, Kind kind, std::string sourceName, std::string syslogTag)
    : fd_(fd), kind_(kind), sourceName_(std::move(sourceName)), syslogTag_(std::move(syslogTag)) {}

// The source owns the descriptor it was built with.
EventSource::~EventSource() { ::close(fd_); }

bool EventSource::Report(std::uint32_t eventId, std::string_view message, const std::vector<std::string>& strings,
                         const void* data, std::size_t size) const {
  std::string datagram;
  const int priority = EventPriority(eventId);
  if (kind_ == Kind::Journal) {
    AppendJournalField(datagram, "MESSAGE", message);
    AppendJournalField(datagram, "PRIORITY", platform::FormatUnsigned(priority));
    AppendJournalField(datagram, "SYSLOG_IDENTIFIER", sourceName_);
    AppendJournalField(datagram, "FNK_EVENT_ID", HexId(eventId));
    // Inserts are numbered from 1, matching the %1 convention of FormatEventMessage.
    for (std::size_t i = 0; i < strings.size(); ++i) {
      AppendJournalField(datagram, "FNK_INSERT_" + platform::FormatUnsigned(i + 1), strings[i]);
    }
    if (data != nullptr && size > 0) {
      // always the binary form: raw data may hold any byte
      datagram += "FNK_DATA\n";
      for (int i = 0; i < 8; ++i) datagram += static_cast<char>((std::uint64_t{size} >> (8 * i)) & 0xFF);
      datagram.append(static_cast<const char*>(data), size);
      datagram += '\n';
    }
  } else {
    constexpr int kDaemonFacility = 3;
    // PRI is facility times 8 plus severity; e.g. an id with top bits 3 gives severity 3 and
    // "<27>".
    datagram = "<" + platform::FormatUnsigned(kDaemonFacility * 8 + priority) + ">" + syslogTag_ + "[" +
               platform::FormatUnsigned(static_cast<unsigned>(::getpid())) + "]: " + OneLine(message);
  }
  // A short send counts as failure, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  return ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(datagram.size());
}

}  // namespace fnk::service
