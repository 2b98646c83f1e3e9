#pragma once
// Descriptors of files that the transport keeps open beyond the one each
// connection works on: complete received files of unfinished messages, and
// the attachments of level-0 payloads waiting to be sent. One cap for the
// process, a quarter of its open-file limit (RLIMIT_NOFILE), so that these
// never take the descriptors that accepts and connects need.
#include <atomic>
#include <cstddef>

namespace transport {

class HeldFiles {
 public:
  // Takes `count` descriptors if they fit under the cap.
  bool TryHold(std::size_t count);
  void Release(std::size_t count);
  std::size_t Held() const { return held_.load(); }
  // A quarter of the soft open-file limit as it is now.
  static std::size_t Cap();

 private:
  std::atomic<std::size_t> held_{0};
};

HeldFiles& HeldFileDescriptors();

}  // namespace transport
