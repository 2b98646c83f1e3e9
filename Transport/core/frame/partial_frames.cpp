/*
 * Keeps the process-wide count of bytes held by unfinished incoming frames, and the queue of
 * frames waiting for room, all under one mutex. TryTake and Take add to the count and Give
 * subtracts from it. Give, SetBound and WaitForRoom each run WakeLocked, which takes out of the
 * queue every waiter that now fits; their resume callbacks are called only after the lock is
 * released. PartialBoundFromEnvironment turns a MiB setting into the starting bound in bytes.
 */
#include "frame/partial_frames.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <fnk/platform/number_format.hpp>

namespace transport {

namespace {

// Largest value accepted from TRANSPORT_PARTIAL_MAX_MIB; it is shifted left by 20 below to turn
// MiB into bytes.
constexpr std::uint64_t MaxBoundMib = std::uint64_t{1} << 20;

}  // namespace

void PartialFrames::SetBound(std::size_t bytes) {
  std::vector<std::function<void()>> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bound_ = bytes;
    WakeLocked(resume);
  }
  // Callbacks run after the lock is dropped, so a resume that calls TryTake or Give on this object
  // does not deadlock on the non-recursive mutex.
  for (auto& call : resume) call();
}

std::size_t PartialFrames::Bound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bound_;
}

std::size_t PartialFrames::Used() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

bool PartialFrames::TryTake(std::size_t bytes, std::size_t held) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!FitsLocked(bytes, held, waitingHeld_)) return false;
  used_ += bytes;
  return true;
}

void PartialFrames::Take(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ += bytes;
}

void PartialFrames::Give(std::size_t bytes) {
  if (bytes == 0) return;
  std::vector<std::function<void()>> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped at zero: giving back more than is used leaves used_ at 0 instead of wrapping the
    // unsigned count.
    used_ -= std::min(used_, bytes);
    WakeLocked(resume);
  }
  for (auto& call : resume) call();
}

void PartialFrames::WakeLocked(std::vector<std::function<void()>>& resume) {
  // Snapshot taken before any waiter is removed, so each waiter's others is the total minus its
  // own share: waiters holding 10 and 30 give others of 30 and 10.
  const std::size_t waitingHeld = waitingHeld_;
  // Partition puts the waiters that still do not fit first, so the ones to wake form the tail from
  // waiting to end.
  auto waiting = std::partition(waiting_.begin(), waiting_.end(), [&](const Waiter& w) {
    return !FitsLocked(w.bytes, w.held, waitingHeld - w.held);
  });
  for (auto it = waiting; it != waiting_.end(); ++it) {
    waitingHeld_ -= it->held;
    resume.push_back(std::move(it->resume));
  }
  waiting_.erase(waiting, waiting_.end());
}

bool PartialFrames::WaitForRoom(std::size_t bytes, std::size_t held, std::function<void()> resume) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room may have been freed since TryTake failed; in that case nothing is queued and the caller
    // retries at once.
    if (FitsLocked(bytes, held, waitingHeld_)) return false;
    waiting_.push_back(Waiter{bytes, held, std::move(resume)});
    waitingHeld_ += held;
    // With this one waiting, every holder may wait now: one goes on.
    WakeLocked(wake);
  }
  for (auto& call : wake) call();
  return true;
}

PartialFrames& PartialFrameMemory() {
  // Never destroyed: I/O threads may still decode while the process exits.
  static PartialFrames* frames = new PartialFrames;
  return *frames;
}

std::size_t PartialBoundFromEnvironment() {
  const char* text = std::getenv("TRANSPORT_PARTIAL_MAX_MIB");
  std::uint64_t mib = 0;
  // Unset, rejected by ParseDigits against MaxBoundMib, or zero all fall back to
  // DefaultBoundBytes; for example "64" gives 64 << 20 = 67108864 bytes.
  if (text == nullptr || !fnk::platform::ParseDigits(text, MaxBoundMib, mib) || mib == 0) {
    return PartialFrames::DefaultBoundBytes;
  }
  return static_cast<std::size_t>(mib) << 20;
}

}  // namespace transport
