#pragma once
// First-in first-out queue of received ordinary messages, shared by the I/O
// threads that push and the host threads that pop. It holds any number of
// messages, but while the bytes they hold exceed a bound, connections stop
// reading (TCP then holds their peers back) until the host has taken the
// queue below half of it.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace transport {

class Message;

class IncomingQueue {
 public:
  static constexpr std::size_t DefaultBoundBytes = std::size_t{256} << 20;

  void Push(std::shared_ptr<Message> message);
  // The oldest message, removed; empty when there is none.
  std::shared_ptr<Message> TryPop();
  std::size_t Size() const;
  std::size_t Bytes() const;

  void SetBound(std::size_t bytes);
  bool OverBound() const;
  // While the queue is over its bound: keeps `resume` to be called (on the
  // popping thread, without the lock) once it is below half, and returns
  // true. Otherwise returns false and drops `resume`.
  bool PauseIfFull(std::function<void()> resume);

  // What a message holds in memory as far as the bound is concerned.
  static std::size_t Weight(const Message& message);

 private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Message>> queue_;
  std::size_t bytes_ = 0;
  std::size_t bound_ = DefaultBoundBytes;
  std::vector<std::function<void()>> paused_;
};

// TRANSPORT_QUEUE_MAX_MIB, or the default bound; in bytes.
std::size_t QueueBoundFromEnvironment();

}  // namespace transport
