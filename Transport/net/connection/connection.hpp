#pragma once
// One TCP connection with one peer: set-up (connect through a Connector,
// keep-alive, close) and the frame layer, its writing half (frames written
// from a FIFO, ConnectionWriter) and its reading half (frames read one at a
// time, ConnectionReader).
// Every socket operation runs on the connection's own I/O context, except a
// synchronous connect, which runs before anyone else can see the connection.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connection/connection_reader.hpp"
#include "connection/connection_writer.hpp"
#include "message/peer_address.hpp"

namespace transport {

class Message;
class Node;
class PendingSend;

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

  // Starts reading frames (see ConnectionReader); call on the connection's
  // thread.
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
  friend class ConnectionReader;
  friend class ConnectionWriter;

  Connection(boost::asio::io_context& context, std::shared_ptr<Node> node);

  // Runs one completion; whatever it throws ends this connection with a
  // level-0 line, never the I/O thread.
  template <typename Handler>
  void Guarded(Handler&& handler) noexcept {
    try {
      handler();
    } catch (const std::exception& e) {
      Abandon(e.what());
    } catch (...) {
      Abandon(nullptr);
    }
  }
  void Abandon(const char* what) noexcept;

  boost::asio::io_context& context_;
  boost::asio::ip::tcp::socket socket_;
  PeerAddress address_{"0.0.0.0", 0};
  std::string peerName_;
  std::shared_ptr<Node> node_;
  ConnectionReader reader_;
  ConnectionWriter writer_;
};

}  // namespace transport
