#pragma once
// The life of one transport and the roads of the exports that need it:
// creation, the send road, the CheckPort query, fetching received messages
// and the ordered shut-down. The exports keep one per process; tests may
// build two side by side.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fnk/platform/codepage.hpp"

namespace transport {

class CheckPortResponseQueue;
class IncomingQueue;
class Node;
class Server;

class TransportHost {
 public:
  // TRGetMessage's buffer: a record of at most TextBufferSize - 1 bytes fits.
  static constexpr std::size_t TextBufferSize = 4194304;
  static constexpr std::chrono::milliseconds DefaultDestroyWait{30000};

  TransportHost(IncomingQueue& incoming, CheckPortResponseQueue& responses);
  ~TransportHost();
  TransportHost(const TransportHost&) = delete;
  TransportHost& operator=(const TransportHost&) = delete;

  // Stops a running transport first, then builds and starts a new one.
  void Create(int port, int level);
  // Waits (bounded) for pending writes, drops the connections, stops the
  // threads, closes the log. Always 0.
  int Destroy();
  // The send road of the four send exports and of the CheckPort query.
  int DoSendMessage(const char* portText, const char* host, const char* text, bool deleteFiles,
                    std::string_view tag, bool wait);
  // 0 when a transport answers on the port of the host within the time-out.
  int CheckPortQuery(const char* portText, const char* host, int timeout);
  // The oldest received record, or " ". Valid until the next call.
  const char* GetMessage();

  // The port the running transport listens on (0 when none).
  std::uint16_t ListeningPort();
  unsigned ThreadCount();
  void SetDestroyWait(std::chrono::milliseconds wait) { destroyWait_ = wait; }

 private:
  struct Running {
    std::shared_ptr<Node> node;
    std::shared_ptr<Server> server;
  };

  std::shared_ptr<Running> Current();
  void Shutdown(std::shared_ptr<Running> running);

  IncomingQueue& incoming_;
  CheckPortResponseQueue& responses_;
  std::mutex mutex_;
  std::shared_ptr<Running> instance_;
  fnk::platform::CodePage page_ = fnk::platform::CodePage::Utf8;
  std::chrono::milliseconds destroyWait_ = DefaultDestroyWait;
  // Not cleared: its pages are touched only as long records need them.
  std::unique_ptr<char[]> textBuffer_;
};

}  // namespace transport
