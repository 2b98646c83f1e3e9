#pragma once
// The event log: journald's native protocol, else the syslog socket, else nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fnk::service {

// A message-table text with its insertion strings filled in: %1 to %99 take the strings
// (an insertion without its string stays as written), %% is a percent sign; the text's
// closing CR LF is dropped.
std::string FormatEventMessage(std::string_view text, const std::vector<std::string>& strings);

// The syslog priority of an event id: its two top bits are the severity
// (0 success and 1 information: 6, 2 warning: 4, 3 error: 3).
int EventPriority(std::uint32_t eventId);

struct EventLogPaths {
  std::string journal = "/run/systemd/journal/socket";
  std::string syslog = "/dev/log";
};

// The stand-in of RegisterEventSourceA / ReportEventA. Journal entries carry MESSAGE,
// PRIORITY, SYSLOG_IDENTIFIER (the source name), FNK_EVENT_ID (0x and eight hex digits),
// FNK_INSERT_1... and FNK_DATA (the raw data) when there is any; syslog lines carry the
// message under the tag.
class EventSource {
 public:
  enum class Kind { Journal, Syslog };

  // nullptr when neither socket takes datagrams.
  static std::unique_ptr<EventSource> Register(std::string sourceName, std::string syslogTag,
                                               const EventLogPaths& paths = {});
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  Kind kind() const { return kind_; }
  bool Report(std::uint32_t eventId, std::string_view message, const std::vector<std::string>& strings,
              const void* data, std::size_t size) const;

 private:
  EventSource(int fd, Kind kind, std::string sourceName, std::string syslogTag);
  int fd_;
  Kind kind_;
  std::string sourceName_;
  std::string syslogTag_;
};

// One journal field in the native protocol: NAME=value and a line feed, or for a value
// with a line feed: NAME, a line feed, the length as 64-bit little endian, the value and
// a line feed.
void AppendJournalField(std::string& out, std::string_view name, std::string_view value);

}  // namespace fnk::service
