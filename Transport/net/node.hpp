#pragma once
// What the connections of one transport share: the registry, the queues that
// received frames go to, and the counters of pending reads and writes.
// The exports keep one node per process; tests may build several.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "encode_team.hpp"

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

  // Who counts a pending send, and when (Destroy waits for the count to
  // reach 0):
  // - begun: a PendingSend is made for each frame to send (the send exports
  //   in transport_host.cpp, a CheckPort answer in dispatch.cpp);
  // - handed over: Connection::Send puts the frame in the connection's outbox
  //   and calls PendingSend::Queued(), from then on the connection counts it;
  // - ended by the connection: after the batch holding it is written or fails
  //   (EndBatch), when its encoding fails (WriteFrames), or for frames never
  //   written when the connection is destroyed;
  // - ended by the PendingSend itself when it is destroyed before Queued()
  //   (connect failed, no connection, an exception on the way).
  void BeginWrite() { pendingWrites_.fetch_add(1); }
  void EndWrites(int count);
  int PendingWrites() const { return pendingWrites_.load(); }
  // True when no write was pending before the bound ran out.
  bool WaitNoPendingWrites(std::chrono::milliseconds bound);

 private:
  IncomingQueue& incoming_;
  CheckPortResponseQueue& responses_;
  std::mutex registryMutex_;
  std::shared_ptr<ConnectionManager> registry_;
  EncodeTeam encoders_;
  bool closed_ = false;
  std::atomic<int> pendingWrites_{0};
  std::mutex writesMutex_;
  std::condition_variable writesDone_;
};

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
