#pragma once
// LogEvent: the service's events through its message table into the event log.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fnk/service/event_log.hpp"

namespace fnk::fnksrv {

inline constexpr std::size_t kMaxInsertionStrings = 16;

class EventLogger {
 public:
  explicit EventLogger(service::EventLogPaths paths = {}) : paths_(std::move(paths)) {}

  // Registers the event source on first use (again after a failure) and reports the
  // message with its insertion strings. 1 when reported; 0 when no event log takes it or
  // more than 16 strings are given.
  int LogEvent(std::uint32_t id, const void* data, std::size_t size, const std::vector<std::string>& strings);
  // Deregisters the source, as the program does after the dispatcher returns.
  void Deregister();

 private:
  service::EventLogPaths paths_;
  std::mutex mutex_;
  std::unique_ptr<service::EventSource> source_;
};

}  // namespace fnk::fnksrv
