#pragma once
// First-in first-out queue of received ordinary messages, shared by the I/O
// threads that push and the host threads that pop.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace transport {

class Message;

class IncomingQueue {
 public:
  void Push(std::shared_ptr<Message> message);
  // The oldest message, removed; empty when there is none.
  std::shared_ptr<Message> TryPop();
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Message>> queue_;
};

}  // namespace transport
