/*
 * Keeps a FIFO and a running byte weight under one mutex: Push adds a message's Weight and TryPop
 * subtracts it. A reader that finds the queue over its bound through PauseIfFull parks a resume
 * callback. TryPop or SetBound fires the parked callbacks once the weight falls to half the bound
 * or less.
 */
#include "server/incoming_queue.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "frame/settings.hpp"
#include "message/message.hpp"

namespace transport {

namespace {

// The message object, its strings and the queue's slot.
constexpr std::size_t MessageOverheadBytes = 256;
// The largest accepted setting, 2^20 MiB.
constexpr std::uint64_t MaxBoundMib = std::uint64_t{1} << 20;

}  // namespace

std::size_t IncomingQueue::Weight(const Message& message) {
  // For example, a 1000-byte body with two 20-byte paths weighs 256 + 1000 + 52 + 52 = 1360 bytes.
  std::size_t weight = MessageOverheadBytes + message.Body().size();
  for (const std::string& path : message.Files()) weight += path.size() + 32;
  return weight;
}

void IncomingQueue::Push(std::shared_ptr<Message> message) {
  // Weighed before the lock is taken. Push never refuses; the bound acts only through PauseIfFull.
  const std::size_t weight = Weight(*message);
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(message));
  bytes_ += weight;
}

std::shared_ptr<Message> IncomingQueue::TryPop() {
  std::shared_ptr<Message> message;
  std::vector<std::function<void()>> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return nullptr;
    message = std::move(queue_.front());
    queue_.pop_front();
    // Clamped so the counter cannot wrap below zero.
    bytes_ -= std::min(bytes_, Weight(*message));
    // Hysteresis: with the default 256 MiB bound, reads pause above 256 MiB and resume only at 128
    // MiB or less.
    if (!paused_.empty() && bytes_ <= bound_ / 2) resume.swap(paused_);
  }
  // Callbacks run after the lock is released, so they may call back into the queue.
  for (auto& call : resume) call();
  return message;
}

std::size_t IncomingQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

std::size_t IncomingQueue::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void IncomingQueue::SetBound(std::size_t bytes) {
  std::vector<std::function<void()>> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bound_ = bytes;
    // Raising the bound can release paused readers at once.
    if (bytes_ <= bound_ / 2) resume.swap(paused_);
  }
  for (auto& call : resume) call();
}

bool IncomingQueue::OverBound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_ > bound_;
}

bool IncomingQueue::PauseIfFull(std::function<void()> resume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_ <= bound_) return false;
  paused_.push_back(std::move(resume));
  return true;
}

std::size_t QueueBoundFromEnvironment() {
  const std::uint64_t mib =
      NumberSetting("TRANSPORT_QUEUE_MAX_MIB", MaxBoundMib, IncomingQueue::DefaultBoundBytes >> 20);
  return static_cast<std::size_t>(mib) << 20;
}

}  // namespace transport
