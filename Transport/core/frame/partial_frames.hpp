#pragma once
// The memory that unfinished incoming frames hold, counted against one bound
// for the whole process (TRANSPORT_PARTIAL_MAX_MIB). A frame takes its share
// before it grows; when others hold so much that it would pass the bound, it
// waits (its connection stops reading) until they have given back enough.
// A frame alone may always grow to its own limits, and so may one whose
// every other holder waits too: frames that wait for each other never all
// stand still.
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace transport {

class PartialFrames {
 public:
  static constexpr std::size_t DefaultBoundBytes = std::size_t{256} << 20;

  void SetBound(std::size_t bytes);
  std::size_t Bound() const;
  std::size_t Used() const;

  // Takes `bytes` for a frame that holds `held` already, unless others hold
  // some and that passes the bound.
  bool TryTake(std::size_t bytes, std::size_t held);
  // Takes `bytes` whatever the bound (memory already in use).
  void Take(std::size_t bytes);
  void Give(std::size_t bytes);

  // After TryTake(bytes, held) failed: false when it would succeed by now
  // (try again at once); else keeps `resume`, to be called (without the
  // lock, on the giving thread) once it would, and returns true.
  bool WaitForRoom(std::size_t bytes, std::size_t held, std::function<void()> resume);

 private:
  struct Waiter {
    std::size_t bytes;
    std::size_t held;
    std::function<void()> resume;
  };

  // `others`: what holders that wait hold, besides the caller.
  bool FitsLocked(std::size_t bytes, std::size_t held, std::size_t others) const {
    return used_ <= held + others || (used_ <= bound_ && bytes <= bound_ - used_);
  }
  // Moves the waiters that now fit to `resume`.
  void WakeLocked(std::vector<std::function<void()>>& resume);

  mutable std::mutex mutex_;
  std::size_t bound_ = DefaultBoundBytes;
  std::size_t used_ = 0;
  std::vector<Waiter> waiting_;
  std::size_t waitingHeld_ = 0;  // what the waiters hold
};

// The process's account of unfinished incoming frames.
PartialFrames& PartialFrameMemory();

// TRANSPORT_PARTIAL_MAX_MIB, or the default bound; in bytes.
std::size_t PartialBoundFromEnvironment();

}  // namespace transport
