#pragma once
// Helpers of the network tests: a node with its own queues, a scripted peer
// on a raw socket, frames built with the core codec, and process counters.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "server/check_port_response_queue.hpp"
#include "server/incoming_queue.hpp"
#include "server/transport_host.hpp"

namespace transport::test {

// A transport with queues of its own, listening on a port the system chose.
struct LocalNode {
  IncomingQueue incoming;
  CheckPortResponseQueue responses;
  TransportHost host{incoming, responses};

  explicit LocalNode(int level = 1);
  std::uint16_t Port() { return host.ListeningPort(); }
  std::string PortText() { return std::to_string(Port()); }
  // Polls the incoming queue; empty record when nothing came in time.
  std::string WaitRecord(std::chrono::milliseconds bound = std::chrono::seconds(10));
};

// A blocking client socket on 127.0.0.1 driven by the test.
class RawPeer {
 public:
  RawPeer() = default;
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connect(std::uint16_t port);
  bool SendAll(std::string_view bytes);
  // Reads one frame (header unmasked); false on close, error or time-out.
  bool ReadFrame(std::string& tag, std::string& payload,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));
  // True when the transport closed the connection within the bound.
  bool WaitClosed(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void Close();
  // Closes with a reset (SO_LINGER 0).
  void Reset();
  int Fd() const { return fd_; }
  std::uint16_t LocalPort() const;

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1 that the test accepts on by hand.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  std::uint16_t Port() const { return port_; }
  // Accepted socket or -1 after the bound.
  int Accept(std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A whole frame for a host text ("paths|;body" or ";body").
std::string BuildFrame(std::string_view tag, std::string_view text);
// A frame with the given header fields and raw payload bytes.
std::string RawFrame(std::string_view tag, std::string_view digits, std::string_view payload);
// The payload of a message text, as SerializeMessage builds it.
std::string BuildPayload(std::string_view text);

// The log file of this test process, opened by OpenTestLog.
std::string OpenTestLog();
std::string ReadFile(const std::string& path);
// Bytes that do not compress, from a seeded generator.
std::string RandomBytes(std::size_t size, unsigned seed);
void WriteFile(const std::string& path, std::string_view content);
// Waits until the log holds the text; returns the log.
bool WaitForLog(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(10));
std::size_t CountInLog(std::string_view text);

std::string TestDir();
int OpenFdCount();
long VmHwmKb();
int ThreadCountOfProcess();

// Polls a condition until it holds or the bound runs out.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace transport::test
