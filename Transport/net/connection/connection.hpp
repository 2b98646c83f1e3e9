#pragma once
// One TCP connection with one peer: set-up (connect through a Connector,
// keep-alive, close) and the frame layer (writing frames from a FIFO,
// reading frames one at a time).
// Every socket operation runs on the connection's own I/O context, except a
// synchronous connect, which runs before anyone else can see the connection.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "connection/frame_batch.hpp"
#include "frame/frame_header.hpp"
#include "message/peer_address.hpp"

namespace transport {

class Message;
class Node;
class PendingSend;
class PayloadDecoder;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Completion = std::function<void(bool)>;

  static std::shared_ptr<Connection> Create(boost::asio::io_context& context,
                                            std::shared_ptr<Node> node);
  // Takes over an accepted socket, moved onto `context`.
  static std::shared_ptr<Connection> Adopt(boost::asio::io_context& context,
                                           boost::asio::ip::tcp::socket accepted,
                                           std::shared_ptr<Node> node);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves and connects on the calling thread; true when connected with
  // keep-alive set.
  bool Connect(const PeerAddress& address);
  // Returns at once; the completion runs once on the connection's thread.
  void ConnectAsync(const PeerAddress& address, Completion completion);
  // SO_KEEPALIVE, then idle 540 s, interval 1 s, 10 probes.
  bool SetKeepAlive();
  // Shuts down and closes the socket if it is open.
  void Close();
  // Unregisters this connection, then closes it.
  void Stop();

  // Starts reading frames; call on the connection's thread. Reading pauses
  // while the connection's queued output is over its bound, before the body
  // of a message frame while the incoming queue is over its bound (technical
  // frames are still read and answered), and inside a message frame while
  // unfinished frames hold all the memory they may; it resumes by itself.
  // A frame that gets no byte for the node's stall time is ended, and a
  // paused connection whose peer has gone before its frame could complete is
  // closed.
  void StartRead();
  // Queues the message's frame for writing on the connection's thread. A
  // message with files or a large body is encoded on the calling thread, a
  // small one on the connection's thread. Once queued, the frame's send stays
  // pending (taken over from `pending`) until it is written or given up.
  void Send(int id, std::string_view tag, const std::shared_ptr<Message>& message,
            PendingSend& pending);

  boost::asio::ip::tcp::socket& Socket() { return socket_; }
  boost::asio::io_context& Context() { return context_; }
  const PeerAddress& Address() const { return address_; }
  void SetAddress(const PeerAddress& address) { address_ = address; }

 private:
  Connection(boost::asio::io_context& context, std::shared_ptr<Node> node);

  // Runs one completion; whatever it throws ends this connection with a
  // level-0 line, never the I/O thread.
  template <typename Handler>
  void Guarded(Handler&& handler) noexcept;
  void Abandon(const char* what) noexcept;

  void WriteFrames();
  void WriteSegment();
  void WritePiece();
  void SendFile();
  void EndBatch();
  void HandleWrite(const boost::system::error_code& error, std::size_t written);

  // Why reading waits, and who resumes it.
  enum class Pause { None, Output, Queue, Memory };
  // What became of received bytes.
  enum class Fed { All, Paused, Stopped };

  void ContinueRead();
  void ArmRead();
  bool OutputOverBound() const;
  bool PauseForOutput();
  bool PauseForQueue();
  bool PauseForMemory();
  void ResumeRead();
  std::function<void()> Resumer();
  void HandleReadable(const boost::system::error_code& error);
  // `data` holds the bytes received.
  void HandleReadHeader(const boost::system::error_code& error, std::size_t received,
                        const char* data);
  void HandleReadBody(const boost::system::error_code& error, std::size_t received,
                      const char* data);
  // Takes received bytes; what waits is kept in unread_.
  Fed Consume(const char* data, std::size_t size);
  bool OpenFrame();
  bool HandleFrame();
  void Progress();
  void ArmWatch();
  void HandleWatch(const boost::system::error_code& error);
  bool PeerGone();
  void EndFrame();
  void LogConnections();

  FrameReader reader_;  // the current frame's header
  std::unique_ptr<PayloadDecoder> decoder_;  // the current frame's body
  Pause pause_ = Pause::None;
  // Bytes read but not yet taken because reading paused on the way.
  std::string unread_;
  // Watches a frame in progress for stalls and a paused connection for its
  // peer's close.
  boost::asio::steady_timer watch_;
  bool watching_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
  // The connection was ended here: completions aborted by that are quiet.
  bool ended_ = false;
  boost::asio::io_context& context_;
  boost::asio::ip::tcp::socket socket_;
  PeerAddress address_{"0.0.0.0", 0};
  std::string peerName_;
  // Frames handed over by any thread, taken by the connection's own thread.
  std::mutex outboxMutex_;
  FrameBatch outbox_;
  // The writer is posted or writing: it looks at the outbox again before it
  // goes idle, so only a Send that finds it idle posts it.
  bool writerActive_ = false;
  std::atomic<int> outboxDeferred_{0};     // messages in the outbox not yet encoded
  FrameBatch writing_;  // the frames of the write in progress
  std::size_t segment_ = 0;     // the segment of writing_ being written
  PayloadSource::Piece piece_;  // the piece of its source being written
  // Bytes of output queued (outbox and write in progress), as reading's
  // bound sees them.
  std::atomic<std::size_t> outboxBytes_{0};
  std::size_t writingBytes_ = 0;
  std::shared_ptr<Node> node_;
};

}  // namespace transport
