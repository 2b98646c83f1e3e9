#pragma once
// The sends of one transport that are not yet written or given up: Destroy
// waits until there are none.
//
// Who counts a pending send, and when:
// - begun: a PendingSend is made for each frame to send (the send exports
//   in transport_host.cpp, a CheckPort answer in dispatch.cpp);
// - handed over: Connection::Send puts the frame in the connection's outbox
//   and calls PendingSend::Queued(); from then on the connection counts it;
// - ended by the connection: after the batch holding it is written or fails
//   (EndBatch), when its encoding fails (WriteFrames), or for frames never
//   written when the connection is destroyed;
// - ended by the PendingSend itself when it is destroyed before Queued()
//   (connect failed, no connection, an exception on the way).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace transport {

class SendCount {
 public:
  void Begin() { pending_.fetch_add(1); }
  void End(int count);
  int Pending() const { return pending_.load(); }
  // True when no send was pending before the bound ran out.
  bool WaitNone(std::chrono::milliseconds bound);

 private:
  std::atomic<int> pending_{0};
  std::mutex mutex_;
  std::condition_variable done_;
};

}  // namespace transport
