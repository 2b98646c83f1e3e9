/*
 * Sets up, keeps alive and tears down one peer socket, while the frame traffic itself is passed to
 * `reader_` and `writer_`, both built with a reference back to this connection. Connections exist
 * only as shared pointers made by Create or Adopt, because ConnectAsync and the guarded
 * completions rely on shared_from_this. Connect or ConnectAsync records the peer address and then
 * sets keep-alive. Stop unregisters from the node's current registry before closing, and the
 * destructor ends the sends of any frames the writer still holds.
 */
#include "connection/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <utility>

#include "connection/connection_manager.hpp"
#include "connection/connector.hpp"
#include "fnk/platform/number_format.hpp"
#include "log/log.hpp"
#include "server/node.hpp"

namespace transport {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using fnk::platform::FormatSigned;

namespace {

// With these values a silent peer is noticed after about 540 s idle plus 10 one-second probes,
// roughly 550 s.
constexpr int KeepAliveIdleSeconds = 540;
constexpr int KeepAliveIntervalSeconds = 1;
constexpr int KeepAliveProbes = 10;

}  // namespace

std::shared_ptr<Connection> Connection::Create(asio::io_context& context,
                                               std::shared_ptr<Node> node) {
  // Plain new is used because the constructor is private, which make_shared cannot reach.
  return std::shared_ptr<Connection>(new Connection(context, std::move(node)));
}

std::shared_ptr<Connection> Connection::Adopt(asio::io_context& context, tcp::socket accepted,
                                              std::shared_ptr<Node> node) {
  std::shared_ptr<Connection> connection = Create(context, std::move(node));
  // The descriptor is taken out of the accepted socket and re-attached to this connection's
  // socket; if assign throws, the descriptor is closed here.
  const tcp::socket::native_handle_type fd = accepted.release();
  try {
    connection->socket_.assign(tcp::v4(), fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return connection;
}

Connection::Connection(asio::io_context& context, std::shared_ptr<Node> node)
    : context_(context), socket_(context), node_(std::move(node)), reader_(*this, context), writer_(*this) {}

void Connection::Abandon(const char* what) noexcept {
  // Logging and stopping are guarded separately, so a failure while logging still lets Stop run.
  try {
    LogAddr(0,
            std::string("Error in handling connection!: ") + (what ? what : "other error") + ".",
            address_);
  } catch (...) {
  }
  try {
    Stop();
  } catch (...) {
  }
}

Connection::~Connection() {
  // Frames never written: their sends end here.
  node_->Sends().End(writer_.Frames());
  Close();
}

// --- set-up ---------------------------------------------------------------

bool Connection::Connect(const PeerAddress& address) {
  bool resolved = false;
  if (!Connector::ConnectNow(socket_, address, &resolved)) {
    // A resolved but unconnected address is still kept, so later log lines name the peer.
    if (resolved) address_ = address;
    return false;
  }
  address_ = address;
  return SetKeepAlive();
}

void Connection::ConnectAsync(const PeerAddress& address, Completion completion) {
  // Capturing `self` keeps the connection alive until the connector's steps and completion have
  // run.
  auto self = shared_from_this();
  Connector::ConnectAsync(
      socket_, address, [self](const std::function<void()>& step) { self->Guarded(step); },
      [self, address, completion = std::move(completion)](bool connected,
                                                          const std::string& peerName) {
        // The address is stored even when connecting failed, for the same logging reason as in
        // Connect.
        self->address_ = address;
        if (!connected) {
          completion(false);
          return;
        }
        self->peerName_ = peerName;
        completion(self->SetKeepAlive());
      });
}

bool Connection::SetKeepAlive() {
  boost::system::error_code ec;
  socket_.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) {
    LogAddrCode("Error enabling keep-alive timeouts!", address_, ec);
    Stop();
    return false;
  }
  const int fd = socket_.native_handle();
  const int values[][2] = {{TCP_KEEPIDLE, KeepAliveIdleSeconds},
                           {TCP_KEEPINTVL, KeepAliveIntervalSeconds},
                           {TCP_KEEPCNT, KeepAliveProbes}};
  for (const auto& option : values) {
    if (setsockopt(fd, IPPROTO_TCP, option[0], &option[1], sizeof option[1]) != 0) {
      Log(1, "Error setting timeouts for keep-alive! WSA code: " + FormatSigned(errno));
      return false;
    }
  }
  return true;
}

void Connection::Close() {
  // The reader is cancelled even when the socket is already closed.
  reader_.Cancel();
  if (!socket_.is_open()) return;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  // Because `ec` is reused, only the result of close decides which line is logged.
  if (ec) {
    LogAddrCode("Error occured when trying to close socket", address_, ec);
  } else {
    LogAddr(2, "Session closed.", address_);
  }
}

void Connection::Stop() {
  // Without a current registry, Stop only closes.
  if (std::shared_ptr<ConnectionManager> registry = node_->CurrentRegistry()) {
    registry->Remove(address_, this);
  }
  Close();
}

void Connection::Send(int, std::string_view tag, const std::shared_ptr<Message>& message,
                      PendingSend& pending) {
  writer_.Send(tag, message, pending);
}

void Connection::StartRead() { reader_.Start(); }

}  // namespace transport
