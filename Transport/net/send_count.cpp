/*
 * Counts pending sends; End wakes waiters only when its subtraction brings the count to zero, and
 * WaitNone waits, up to a bound, for a count at or below zero.
 */
#include "send_count.hpp"

namespace transport {

void SendCount::End(int count) {
  // fetch_sub returns the previous value, so a result equal to count means the count has just
  // reached zero.
  if (count > 0 && pending_.fetch_sub(count) == count) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_all();
  }
}

bool SendCount::WaitNone(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, bound, [this] { return pending_.load() <= 0; });
}

}  // namespace transport
