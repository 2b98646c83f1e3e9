/*
 * Serves the host's calls. The current Running pair of node and server sits in instance_ under
 * mutex_, and each call takes a shared copy through Current, so a concurrent Destroy or Create can
 * swap the instance while a send still holds the old one. Create shuts down any previous instance
 * before building a new one. Shutdown waits for pending sends, drops the registry, stops the
 * threads and closes the node. Received messages are taken from the shared incoming queue and
 * copied into one owned text buffer for the host.
 */
#include "server/transport_host.hpp"

#include <boost/asio/post.hpp>

#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "server/check_port.hpp"
#include "server/check_port_response_queue.hpp"
#include "connection/connection.hpp"
#include "connection/connection_manager.hpp"
#include "fnk/platform/number_format.hpp"
#include "frame/partial_frames.hpp"
#include "server/incoming_queue.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "server/node.hpp"
#include "codec/payload_codec.hpp"
#include "server/server.hpp"
#include "message/uuid_text.hpp"

namespace transport {

namespace {

// Returned by GetMessage when no message is waiting or an error occurred.
constexpr const char* NoMessageText = " ";
// Matches the divisor 50 in CheckPortQuery's loop.
constexpr std::chrono::milliseconds PollStep{50};

// The completion of an asynchronous connect on the send road.
struct OnConnectedSend {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<ConnectionManager> registry;
  PeerAddress address;
  std::shared_ptr<Message> message;
  std::string tag;
  std::shared_ptr<PendingSend> pending;

  // On a failed connect nothing is registered; the send ends when the last copy of this functor
  // drops pending.
  void operator()(bool connected) const {
    if (!connected) return;
    registry->Add(address, connection);
    LogAddr(2, "Connection opened.", address);
    connection->StartRead();
    // pending is shared so the count stays up from DoSendMessage until this callback.
    connection->Send(message->Id(), tag, message, *pending);
  }
};

// Files of a record that cannot reach the host would be left behind.
void DeleteReceivedFiles(const Message& message) {
  for (const std::string& path : message.Files()) {
    std::error_code ec;
    // Errors are ignored because no record remains to report them with.
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
}

}  // namespace

// The buffer is allocated once; every GetMessage result points into it and is overwritten by the
// next call.
TransportHost::TransportHost(IncomingQueue& incoming, CheckPortResponseQueue& responses)
    : incoming_(incoming), responses_(responses), textBuffer_(new char[TextBufferSize]) {}

TransportHost::~TransportHost() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = std::move(instance_);
  }
  if (running) Shutdown(std::move(running));
}

std::shared_ptr<TransportHost::Running> TransportHost::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  return instance_;
}

void TransportHost::Create(int port, int level) {
  try {
    std::shared_ptr<Running> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::move(instance_);
    }
    // The old server is stopped before the new one binds, so the same port can be taken again.
    if (previous) Shutdown(std::move(previous));

    // Read on every Create, so a changed environment takes effect with the next transport.
    page_ = fnk::platform::CodePageFromEnvironment();
    incoming_.SetBound(QueueBoundFromEnvironment());
    SetCompressionLevel(level);
    const unsigned threads = DefaultThreadCount();
    auto running = std::make_shared<Running>();
    // The node exists before the server, which holds it for its connections. The encode team needs
    // the server's contexts, so it is set up afterwards.
    running->node = std::make_shared<Node>(incoming_, responses_);
    running->node->SetStallTime(StallTimeFromEnvironment());
    PartialFrameMemory().SetBound(PartialBoundFromEnvironment());
    running->server = CreateTransport(threads, port, running->node);
    running->node->Encoders().SetContexts(running->server->Contexts());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Published before Start, so a throwing Start is only logged and the instance stays current
      // with no listener (ListeningPort returns 0).
      instance_ = running;
    }
    running->server->Start();
    Log(1, "Transport created. Using " + fnk::platform::FormatUnsigned(threads) + " services.");
  } catch (const std::exception& e) {
    Log(0, std::string("Error in initialization of transport!") + ": " + e.what() + ".");
  } catch (...) {
    Log(0, "Error in initialization of transport!: other error.");
  }
}

void TransportHost::Shutdown(std::shared_ptr<Running> running) {
  // Sends get up to destroyWait_ to finish; any still pending are counted in the log line and cut
  // off.
  if (!running->node->Sends().WaitNone(destroyWait_)) {
    Log(0, "Transport stopped with " + fnk::platform::FormatSigned(running->node->Sends().Pending()) +
               " sends still pending.");
  }
  // Dropped before the stop, so connections held only by the registry close while their threads
  // still run.
  running->node->DropRegistry();
  running->server->Stop();
  // After Close, a connection that completes late registers into a registry that nothing keeps.
  running->node->Close();
  // A send that overlapped the shut-down may still hold the stopped server;
  // the last holder frees it.
}

int TransportHost::Destroy() {
  try {
    std::shared_ptr<Running> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running = std::move(instance_);
    }
    if (running) Shutdown(std::move(running));
    CloseLog();
  } catch (const std::exception& e) {
    Log(0, std::string("Error in deinitialization of transport!") + ": " + e.what() + ".");
  } catch (...) {
    Log(0, "Error in deinitialization of transport!: other error.");
  }
  // Always 0; failures show only in the log.
  return 0;
}

int TransportHost::DoSendMessage(const char* portText, const char* host, const char* text,
                                 bool deleteFiles, std::string_view tag, bool wait) {
  int id = InvalidMessageId;
  try {
    // The text is logged at level 3 before the port is parsed.
    if (LogLevel.load() >= 3) Log(3, std::string("SENDED to ") + portText + "\n" + text);
    std::uint64_t port = 0;
    // A port above 65535 or text that is not digits becomes 0.
    if (!fnk::platform::ParseDigits(portText, 65535, port)) {
      Log(1, std::string("Error parsing port ") + portText + "! Using 0!");
      port = 0;
    }
    std::shared_ptr<Running> running = Current();
    if (!running) {
      Log(1, "Error occured while processing send message: transport is not created.");
      return InvalidMessageId;
    }
    PeerAddress address(host, static_cast<std::uint16_t>(port));
    std::shared_ptr<Message> message;
    try {
      message = Message::CreateOutgoing(address, text, deleteFiles, page_);
    } catch (const std::runtime_error& e) {
      LogAddr(1, std::string("Error creating outcoming message! ") + e.what(), address);
      return InvalidMessageId;
    } catch (...) {
      LogAddr(1, "Error creating outcoming message! Other error.", address);
      return InvalidMessageId;
    }
    // From here on the id is returned even when the send below fails; the failure shows only in
    // the log.
    id = message->Id();
    try {
      // Made shared so the async path keeps the count up after this call returns. On the other
      // paths the count ends with this scope unless the connection queued the frame.
      auto pending = std::make_shared<PendingSend>(running->node);
      std::shared_ptr<ConnectionManager> registry = running->node->Registry();
      std::shared_ptr<Connection> connection = registry->Find(address);
      if (connection) {
        connection->Send(id, tag, message, *pending);
      } else {
        // New outgoing connections live on the pool's current front context.
        connection = Connection::Create(running->server->FrontIoContext(), running->node);
        if (wait) {
          // A failed synchronous connect leaves the message unsent, and pending ends its count
          // when it goes out of scope.
          if (connection->Connect(address)) {
            registry->Add(address, connection);
            LogAddr(2, "Connection opened.", address);
            // StartRead runs on the connection's own thread, while Send is called from the host's
            // thread.
            boost::asio::post(connection->Context(), [connection] { connection->StartRead(); });
            connection->Send(id, tag, message, *pending);
          }
        } else {
          connection->ConnectAsync(address, OnConnectedSend{connection, registry, address, message,
                                                            std::string(tag), std::move(pending)});
        }
      }
    } catch (const std::exception& e) {
      Log(1, std::string("Error occured while processing send message") + ": " + e.what() + ".");
    } catch (...) {
      Log(1, "Error occured while processing send message: other error.");
    }
    return id;
  } catch (...) {
    Log(1, "Error occured while processing send message: uncatched exception.");
    return id;
  }
}

int TransportHost::CheckPortQuery(const char* portText, const char* host, int timeout) {
  std::string uuid;
  try {
    if (!Current()) {
      Log(1, "Error query port avalibility!: transport is not created.");
      return 1;
    }
    uuid = NewUuidText();
    // Expect comes before the request leaves, so a fast response is not refused by Push.
    responses_.Expect(uuid);
    DoSendMessage(portText, host, CheckPortRequestText(uuid).c_str(), false, TechTag, false);
    int result = 1;
    // There are timeout/50 polls of 50 ms each: a timeout of 1000 gives 20 polls, about one
    // second, and anything under 50 gives none and returns 1.
    for (int step = 0; step < timeout / 50; ++step) {
      std::this_thread::sleep_for(PollStep);
      std::string body = PollCheckPortResponse(responses_, uuid);
      // The uuid inside the body is checked again against the one asked for.
      if (!body.empty() && ReadUuid(body) == uuid) {
        result = 0;
        break;
      }
    }
    responses_.Forget(uuid);
    return result;
  } catch (const std::exception& e) {
    Log(1, std::string("Error query port avalibility!") + ": " + e.what() + ".");
  } catch (...) {
    Log(1, "Error query port avalibility!: other error.");
  }
  // On the exception path the uuid is forgotten too, so it does not stay waiting.
  if (!uuid.empty()) responses_.Forget(uuid);
  return 1;
}

const char* TransportHost::GetMessage() {
  try {
    std::shared_ptr<Message> message = incoming_.TryPop();
    if (!message) return NoMessageText;
    std::string text = message->ToText(page_);
    // The text and its terminating zero must fit in the buffer. A longer record is lost, so its
    // received files are deleted before the throw.
    if (text.size() >= TextBufferSize) {
      DeleteReceivedFiles(*message);
      throw std::length_error("record of " + fnk::platform::FormatUnsigned(text.size()) +
                              " bytes does not fit");
    }
    std::memcpy(textBuffer_.get(), text.data(), text.size());
    textBuffer_[text.size()] = '\0';
    if (LogLevel.load() >= 3) Log(3, "RECEIVED:\n" + text);
    return textBuffer_.get();
  } catch (const std::exception& e) {
    Log(1, std::string("Error in getting incoming message!") + ": " + e.what() + ".");
  } catch (...) {
    Log(1, "Error in getting incoming message!: other error.");
  }
  return NoMessageText;
}

std::uint16_t TransportHost::ListeningPort() {
  std::shared_ptr<Running> running = Current();
  // 0 when no transport is running.
  return running ? running->server->LocalPort() : 0;
}

unsigned TransportHost::ThreadCount() {
  std::shared_ptr<Running> running = Current();
  return running ? running->server->ThreadCount() : 0;
}

}  // namespace transport
