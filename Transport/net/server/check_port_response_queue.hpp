#pragma once
// CheckPort responses, routed to the query that waits for their uuid.
// A response whose uuid no query waits for is dropped at once, so the queue
// never grows beyond one entry per waiting query.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace transport {

class Message;

class CheckPortResponseQueue {
 public:
  // A query announces its uuid before it sends the request.
  void Expect(const std::string& uuid);
  // The query has ended; a late response for it is dropped.
  void Forget(const std::string& uuid);
  // Keeps the response when a query waits for the uuid and has none yet.
  bool Push(const std::string& uuid, std::shared_ptr<Message> response);
  // The response that arrived for the uuid, removed; empty when none.
  std::shared_ptr<Message> Pop(const std::string& uuid);
  std::size_t Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Message>> waiting_;
};

// The body of the response that arrived for the uuid, or the empty text.
std::string PollCheckPortResponse(CheckPortResponseQueue& queue, const std::string& uuid);

}  // namespace transport
