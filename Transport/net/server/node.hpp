#pragma once
// What the connections of one transport share: the registry, the queues that
// received frames go to, and the counters of pending reads and writes.
// The exports keep one node per process; tests may build several.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "connection/encode_team.hpp"
#include "connection/send_count.hpp"

namespace transport {

class ConnectionManager;
class IncomingQueue;
class CheckPortResponseQueue;

class Node {
 public:
  Node(IncomingQueue& incoming, CheckPortResponseQueue& responses);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The registry, made on first use.
  std::shared_ptr<ConnectionManager> Registry();
  // The registry if there is one; never makes one.
  std::shared_ptr<ConnectionManager> CurrentRegistry();
  // Lets go of the registry; connections that nothing else holds close.
  void DropRegistry();
  // As DropRegistry, and no registry is kept any more: a late connection
  // registers in a registry of its own that nothing holds. The encode team
  // lets go of its contexts.
  void Close();
  std::size_t RegistrySize();

  IncomingQueue& Incoming() { return incoming_; }
  CheckPortResponseQueue& Responses() { return responses_; }

  std::atomic<int> PendingReads{0};

  // The I/O threads that help encode large batches of small frames.
  EncodeTeam& Encoders() { return encoders_; }

  // The sends not yet written or given up.
  SendCount& Sends() { return sends_; }

  // How long an incoming frame may go without a byte before it is ended.
  std::chrono::seconds StallTime() const { return std::chrono::seconds(stallSeconds_.load()); }
  void SetStallTime(std::chrono::seconds time) { stallSeconds_.store(time.count()); }

 private:
  IncomingQueue& incoming_;
  CheckPortResponseQueue& responses_;
  std::mutex registryMutex_;
  std::shared_ptr<ConnectionManager> registry_;
  EncodeTeam encoders_;
  bool closed_ = false;
  SendCount sends_;
  std::atomic<std::chrono::seconds::rep> stallSeconds_;
};

// TRANSPORT_STALL_SECONDS, or the default.
std::chrono::seconds StallTimeFromEnvironment();

// Counts one send as pending on its road to a connection: until the
// connection has queued the frame and counts it on, or until the send is
// given up (this is destroyed before that).
class PendingSend {
 public:
  explicit PendingSend(std::shared_ptr<Node> node);
  ~PendingSend();
  PendingSend(const PendingSend&) = delete;
  PendingSend& operator=(const PendingSend&) = delete;

  // The frame is queued; the connection ends the send when it is written.
  void Queued() { queued_ = true; }

 private:
  std::shared_ptr<Node> node_;
  bool queued_ = false;
};

}  // namespace transport
