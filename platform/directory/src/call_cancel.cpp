/*
 * Lets a directory call running on one thread be cancelled from another. Its sockets are
 * registered with a shared CallCancel, and Cancel shuts them all down so that blocked reads and
 * writes return at once. Scope makes a CallCancel the thread's current one and restores the
 * previous one when it ends, so scopes nest.
 */
#include "fnk/directory/call_cancel.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace fnk::directory {
namespace {

thread_local std::shared_ptr<CallCancel> t_cancel;

}  // namespace

void CallCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

bool CallCancel::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

CallCancel::Scope::Scope(std::shared_ptr<CallCancel> cancel) : saved_(std::move(t_cancel)) {
  t_cancel = std::move(cancel);
}

CallCancel::Scope::~Scope() { t_cancel = std::move(saved_); }

std::shared_ptr<CallCancel> CallCancel::Current() { return t_cancel; }

// A socket offered after the cancel is shut down at once and refused (false), so a call that
// connects late still ends.
bool CallCancel::Watch(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) {
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }
  sockets_.push_back(fd);
  return true;
}

// Used before the descriptor is closed, so that a later Cancel cannot shut down another socket
// that reuses the number.
void CallCancel::Forget(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
}

}  // namespace fnk::directory
