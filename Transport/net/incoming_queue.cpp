/*
 * A mutex-guarded deque: Push appends, TryPop removes the front or returns null when the queue is
 * empty, and Size reads the count, each holding the lock for the whole call.
 */
#include "incoming_queue.hpp"

#include <utility>

namespace transport {

void IncomingQueue::Push(std::shared_ptr<Message> message) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(message));
}

std::shared_ptr<Message> IncomingQueue::TryPop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return nullptr;
  std::shared_ptr<Message> message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

std::size_t IncomingQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace transport
