#pragma once
// The time limit of one directory call on the calling thread. A call opens
// a scope; every wait of the LDAP code on that thread ends by its deadline
// as well as by the operation's own limits. Nested scopes keep the earlier
// deadline.
#include <chrono>

namespace fnk::directory {

using Clock = std::chrono::steady_clock;

class CallDeadline {
 public:
  // ms <= 0: this scope adds no limit.
  explicit CallDeadline(int ms);
  // A limit fixed before: the scope ends by `until` (or an earlier one).
  explicit CallDeadline(Clock::time_point until);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // The earlier of `limit` and the deadline of this thread's call.
  static Clock::time_point Clamp(Clock::time_point limit);
  // True when this thread's call has no time left.
  static bool Passed();

 private:
  Clock::time_point saved_;
};

// Whole milliseconds from now to `deadline`, at least 0.
int MillisecondsLeft(Clock::time_point deadline);

}  // namespace fnk::directory
