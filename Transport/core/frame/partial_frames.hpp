#pragma once
// The memory that unfinished incoming frames hold, counted against one bound
// for the whole process (TRANSPORT_PARTIAL_MAX_MIB). A frame takes its share
// before it grows; when the bound is reached, it waits (its connection stops
// reading) until others have given back enough.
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

  // Takes `bytes` unless that passes the bound while some are already
  // taken: a frame alone may always grow to its own limits.
  bool TryTake(std::size_t bytes);
  // Takes `bytes` whatever the bound (memory already in use).
  void Take(std::size_t bytes);
  void Give(std::size_t bytes);

  // After TryTake(bytes) failed: false when it would succeed by now (try
  // again at once); else keeps `resume`, to be called (without the lock, on
  // the giving thread) once at most half of the bound is taken, and returns
  // true.
  bool WaitForRoom(std::size_t bytes, std::function<void()> resume);

 private:
  bool FitsLocked(std::size_t bytes) const {
    return used_ == 0 || (used_ <= bound_ && bytes <= bound_ - used_);
  }
  bool HasRoomLocked() const { return used_ <= bound_ / 2; }
  void GiveLocked(std::size_t bytes, std::vector<std::function<void()>>& resume);

  mutable std::mutex mutex_;
  std::size_t bound_ = DefaultBoundBytes;
  std::size_t used_ = 0;
  std::vector<std::function<void()>> waiting_;
};

// The process's account of unfinished incoming frames.
PartialFrames& PartialFrameMemory();

// TRANSPORT_PARTIAL_MAX_MIB, or the default bound; in bytes.
std::size_t PartialBoundFromEnvironment();

}  // namespace transport
