/*
 * Reports one event through an event source that is registered on first use and kept under a
 * mutex. The id's message-table text is formatted with the insertion strings. A failed report
 * drops the source, so the next call registers it again.
 */
#include "event_logger.hpp"

#include "message_table.hpp"

namespace fnk::fnksrv {

int EventLogger::LogEvent(std::uint32_t id, const void* data, std::size_t size,
                          const std::vector<std::string>& strings) {
  if (strings.size() > kMaxInsertionStrings) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source_) source_ = service::EventSource::Register(kServiceName, "fnksrv", paths_);
  if (!source_) return 0;
  // An id with no text is formatted from an empty template, so its strings still go with the
  // report.
  const char* text = MessageText(id);
  const std::string message = service::FormatEventMessage(text != nullptr ? text : "", strings);
  if (source_->Report(id, message, strings, data, size)) return 1;
  source_.reset();  // the log may have restarted: register again next time
  return 0;
}

void EventLogger::Deregister() {
  std::lock_guard<std::mutex> lock(mutex_);
  source_.reset();
}

}  // namespace fnk::fnksrv
