/*
 * Runs one thread per watchdog that waits on a condition variable until the deadline. If the
 * deadline passes without a stop, the thread shuts the socket's read side and sets fired_, which
 * makes a read blocked in another thread return. Rearm moves the deadline and wakes the thread,
 * and the destructor stops and joins it.
 */
#include "socket_watchdog.hpp"

#include <sys/socket.h>

namespace fnk::directory {

SocketWatchdog::SocketWatchdog(int fd, Clock::time_point deadline)
    : fd_(fd), deadline_(deadline), thread_([this] { Watch(); }) {}

SocketWatchdog::~SocketWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void SocketWatchdog::Rearm(Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = deadline;
  }
  changed_.notify_one();
}

bool SocketWatchdog::Fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

void SocketWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && !fired_) {
    // A wakeup from Rearm or a spurious one rechecks the current deadline_, so a deadline moved
    // later does not fire.
    if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !stop_ && Clock::now() >= deadline_) {
      ::shutdown(fd_, SHUT_RD);
      fired_ = true;
    }
  }
}

}  // namespace fnk::directory
