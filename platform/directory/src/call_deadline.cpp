/*
 * Keeps a per-thread deadline for directory calls. Each CallDeadline narrows it to the earlier of
 * the current deadline and its own, and restores the saved one when destroyed, so nested calls can
 * only shorten it.
 */
#include "fnk/directory/call_deadline.hpp"

#include <algorithm>

namespace fnk::directory {
namespace {

thread_local Clock::time_point t_deadline = Clock::time_point::max();

}  // namespace

CallDeadline::CallDeadline(int ms) : saved_(t_deadline) {
  // Zero or a negative count adds no limit.
  if (ms > 0) t_deadline = std::min(t_deadline, Clock::now() + std::chrono::milliseconds(ms));
}

CallDeadline::CallDeadline(Clock::time_point until) : saved_(t_deadline) { t_deadline = std::min(t_deadline, until); }

CallDeadline::~CallDeadline() { t_deadline = saved_; }

Clock::time_point CallDeadline::Clamp(Clock::time_point limit) { return std::min(limit, t_deadline); }

bool CallDeadline::Passed() { return t_deadline != Clock::time_point::max() && Clock::now() >= t_deadline; }

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Example: 1500 ms left gives 1500, and a past deadline gives 0. The unset deadline (max) is
  // capped at one day so that it fits an int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
}

}  // namespace fnk::directory
