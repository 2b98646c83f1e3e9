/*
 * Routes CheckPort responses by uuid under one mutex. A query calls Expect before its request
 * leaves, the receive side calls Push, and the query polls through PollCheckPortResponse, which
 * wraps Pop. The query ends with Forget, the only call that removes an entry.
 */
#include "server/check_port_response_queue.hpp"

#include <exception>
#include <utility>

#include "log/log.hpp"
#include "message/message.hpp"

namespace transport {

void CheckPortResponseQueue::Expect(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.emplace(uuid, nullptr);
}

void CheckPortResponseQueue::Forget(const std::string& uuid) {
  // Declared before the lock, so the dropped message is destroyed after the mutex is released.
  std::shared_ptr<Message> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = waiting_.find(uuid);
  if (it == waiting_.end()) return;
  dropped = std::move(it->second);
  waiting_.erase(it);
}

bool CheckPortResponseQueue::Push(const std::string& uuid, std::shared_ptr<Message> response) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = waiting_.find(uuid);
  // Refused when no query waits for the uuid or a response is already held; the response is then
  // released when this call returns.
  if (it == waiting_.end() || it->second) return false;
  it->second = std::move(response);
  return true;
}

std::shared_ptr<Message> CheckPortResponseQueue::Pop(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = waiting_.find(uuid);
  if (it == waiting_.end()) return nullptr;
  // Moves the message out but leaves the entry, so the uuid stays counted by Waiting until Forget.
  return std::move(it->second);
}

std::size_t CheckPortResponseQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

// Any exception from Pop or Body is logged at level 1 and yields the empty text, the same result
// as "no response yet".
std::string PollCheckPortResponse(CheckPortResponseQueue& queue, const std::string& uuid) {
  try {
    std::shared_ptr<Message> response = queue.Pop(uuid);
    return response ? response->Body() : std::string();
  } catch (const std::exception& e) {
    Log(1, std::string("Error checking status of the port avalibility!") + ": " + e.what() + ".");
  } catch (...) {
    Log(1, "Error checking status of the port avalibility!: other error.");
  }
  return std::string();
}

}  // namespace transport
