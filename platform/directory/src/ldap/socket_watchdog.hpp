#pragma once
// Shuts a socket down when its deadline passes, so that a blocking TLS
// handshake or bind inside libldap fails instead of waiting for good.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fnk/directory/call_deadline.hpp"

namespace fnk::directory {

class SocketWatchdog {
 public:
  SocketWatchdog(int fd, Clock::time_point deadline);
  ~SocketWatchdog();  // stops the watch; the socket is left as it is unless it fired
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  void Rearm(Clock::time_point deadline);
  bool Fired() const;

 private:
  void Watch();

  const int fd_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point deadline_;
  bool stop_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace fnk::directory
