/*
 * Runs one thread per io_context, each kept busy by a work guard, plus one TCP acceptor on the
 * pool's front context as it is at Start. StartAccept arms async_accept, HandleAccept adopts the
 * socket and re-arms, and BackOff re-arms after errors, with a growing timer delay for resource
 * shortages. Accepted sockets are spread round-robin over the pool by rotating the deque under
 * poolMutex_. Stop stops every context and joins the threads; the destructor then destroys the I/O
 * objects before the contexts they belong to.
 */
#include "server/server.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "connection/connection.hpp"
#include "connection/connection_manager.hpp"
#include "log/log.hpp"
#include "server/node.hpp"

namespace transport {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

// Shortage delays double from 100 ms: 100, 200, 400, 800, then 1000 ms for every later shortage
// until an accept succeeds.
constexpr std::chrono::milliseconds FirstBackOff{100};
constexpr std::chrono::milliseconds MaxBackOff{1000};

// Accept errors that leave the listener readable: re-arming at once would spin.
bool IsResourceShortage(const boost::system::error_code& error) {
  // Only OS error codes count: the descriptor limits EMFILE and ENFILE, plus ENOBUFS and ENOMEM.
  if (error.category() != boost::system::system_category()) return false;
  int e = error.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// Runs the context until it is stopped. A completion that lets an exception
// out costs a level-0 line, not the process.
void RunContext(asio::io_context& context) noexcept {
  // run returns only once the context is stopped, because its work guard keeps it busy. After a
  // throw, the loop calls run again to carry on with the remaining handlers.
  while (true) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      Log(0, std::string("Error in I/O thread!: ") + e.what() + ".");
    } catch (...) {
      Log(0, "Error in I/O thread!: other error.");
    }
  }
}

}  // namespace

Server::Server(std::vector<std::shared_ptr<asio::io_context>> contexts, std::uint16_t port,
               std::shared_ptr<Node> node)
    : pool_(contexts.begin(), contexts.end()),
      threadCount_(static_cast<unsigned>(contexts.size())),
      port_(port),
      node_(std::move(node)) {
  // The guards keep each run() from returning while its context has no work yet.
  for (auto& context : contexts) workGuards_.push_back(asio::make_work_guard(*context));
  threads_.reserve(contexts.size());
  try {
    for (auto& context : contexts) {
      threads_.emplace_back([context] { RunContext(*context); });
    }
  } catch (...) {
    // Stopping makes the started threads leave run, so JoinAll does not block.
    for (auto& context : contexts) context->stop();
    JoinAll();
    throw;
  }
}

Server::~Server() {
  Stop();
  // Stop has already joined the threads. The timer and acceptor go before the work guards and
  // contexts because they belong to a context.
  threads_.clear();
  backOffTimer_.reset();
  acceptor_.reset();
  workGuards_.clear();
  pool_.clear();
}

void Server::Start() {
  asio::io_context& front = FrontIoContext();
  auto acceptor = std::make_shared<tcp::acceptor>(front);
  boost::system::error_code ec;
  acceptor->open(tcp::v4(), ec);
  if (ec) throw boost::system::system_error(ec, "open");
  // reuse_address lets the port bind again while connections of an earlier listener linger in
  // TIME_WAIT.
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) throw boost::system::system_error(ec, "set_option");
  acceptor->bind(tcp::endpoint(asio::ip::address_v4::any(), port_), ec);
  if (ec) throw boost::system::system_error(ec, "bind");
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw boost::system::system_error(ec, "listen");
  // Published only after all four steps succeed, so LocalPort stays 0 on failure.
  acceptor_ = acceptor;
  backOffTimer_ = std::make_unique<asio::steady_timer>(front);
  // Accepts run on the acceptor's own thread from here on.
  asio::post(front, [this] { StartAccept(); });
}

// The pending accept's socket lives on the acceptor's own context, so it
// cannot outlive its service; the accepted socket then moves to the next
// context of the pool.
void Server::StartAccept() noexcept {
  try {
    // The handler captures this, so the server must outlive every pending accept.
    acceptor_->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      HandleAccept(std::move(socket), error);
    });
  } catch (const boost::system::system_error& e) {
    BackOff(e.code());
  } catch (...) {
    BackOff(boost::system::error_code(ENOMEM, boost::system::system_category()));
  }
}

void Server::HandleAccept(tcp::socket socket, const boost::system::error_code& error) {
  // Cancellation or a closed acceptor ends the accept loop without re-arming.
  if (error == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (error) {
    BackOff(error);
    return;
  }
  // A successful accept resets the shortage delay, so the next shortage starts again at 100 ms.
  backOff_ = std::chrono::milliseconds(0);
  try {
    AdoptAccepted(std::move(socket));
  } catch (const boost::system::system_error& e) {
    // A failed endpoint lookup in AdoptAccepted throws system_error; that socket is lost, but the
    // loop still re-arms below.
    LogCode(0, "Error occured when try to get address!", e.code());
  } catch (const std::exception& e) {
    Log(0, std::string("Error occured in accepting new connection!") + ": " + e.what() + ".");
  } catch (...) {
    Log(0, "Error occured in accepting new connection!: other error.");
  }
  StartAccept();
}

void Server::AdoptAccepted(tcp::socket socket) {
  asio::io_context* context;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    // Rotating and then taking the front gives round-robin: with A, B, C the first socket goes to
    // B, the next to C, then to A.
    pool_.push_back(pool_.front());
    pool_.pop_front();
    context = pool_.front().get();
  }
  std::shared_ptr<Connection> connection = Connection::Adopt(*context, std::move(socket), node_);
  // Without keep-alive, the connection is neither registered nor read from here.
  if (!connection->SetKeepAlive()) return;
  tcp::endpoint remote = connection->Socket().remote_endpoint();
  PeerAddress address(remote.address().to_string(), remote.port());
  connection->SetAddress(address);
  node_->Registry()->Add(address, connection);
  LogAddr(2, "Connection opened.", address);
  // From here on only the connection's own thread touches the socket.
  asio::post(connection->Context(), [connection] { connection->StartRead(); });
}

void Server::BackOff(const boost::system::error_code& error) noexcept {
  try {
    auto now = std::chrono::steady_clock::now();
    // At most one log line per second, however fast the errors repeat.
    if (now - lastAcceptErrorLine_ >= std::chrono::seconds(1)) {
      lastAcceptErrorLine_ = now;
      LogCode(0, "Error occured in accepting new connection!", error);
    }
    if (!IsResourceShortage(error)) {
      // Other errors re-arm through post rather than directly, so the current handler's stack
      // unwinds first and a failing accept cannot recurse.
      asio::post(acceptor_->get_executor(), [this] { StartAccept(); });
      return;
    }
    // For example, from 0 the first shortage waits 100 ms; from 800 the next doubling is capped at
    // 1000.
    backOff_ = backOff_.count() == 0 ? FirstBackOff : std::min(backOff_ * 2, MaxBackOff);
    backOffTimer_->expires_after(backOff_);
    backOffTimer_->async_wait([this](const boost::system::error_code& e) {
      // A cancelled wait or a closed acceptor stops re-arming.
      if (!e && acceptor_->is_open()) StartAccept();
    });
  } catch (...) {
    Log(0, "Error occured in accepting new connection!: other error.");
    try {
      // If logging or the timer throws, a plain re-arm is still tried; a failing post is swallowed
      // because the function is noexcept.
      asio::post(acceptor_->get_executor(), [this] { StartAccept(); });
    } catch (...) {
    }
  }
}

void Server::Stop() {
  std::vector<std::shared_ptr<asio::io_context>> contexts;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    // Copied under the lock and stopped outside it.
    contexts.assign(pool_.begin(), pool_.end());
  }
  for (auto& context : contexts) context->stop();
  JoinAll();
}

void Server::JoinAll() noexcept {
  for (auto& thread : threads_) {
    // Threads that were already joined are skipped, so Stop may run again from the destructor.
    if (thread.joinable()) thread.join();
  }
}

asio::io_context& Server::FrontIoContext() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return *pool_.front();
}

std::vector<std::shared_ptr<asio::io_context>> Server::Contexts() const {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return {pool_.begin(), pool_.end()};
}

std::uint16_t Server::LocalPort() const {
  boost::system::error_code ec;
  if (!acceptor_) return 0;
  tcp::endpoint local = acceptor_->local_endpoint(ec);
  // 0 when not listening or when the lookup fails.
  return ec ? 0 : local.port();
}

std::shared_ptr<Server> CreateTransport(unsigned threads, int port, std::shared_ptr<Node> node) {
  std::vector<std::shared_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < threads; ++i) {
    // Concurrency hint 1: each context is run by exactly one thread.
    contexts.push_back(std::make_shared<asio::io_context>(1));
    // Sets up the context's reactor now, so that a later shortage of
    // descriptors cannot fail a socket's construction on it.
    tcp::socket warm(*contexts.back());
  }
  // Only the low 16 bits count: 65616 becomes 80, and -1 becomes 65535.
  return std::make_shared<Server>(std::move(contexts), static_cast<std::uint16_t>(port & 0xFFFF),
                                  std::move(node));
}

unsigned DefaultThreadCount() {
  unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) processors = 1;
  // For example, 8 processors give 32 threads; an unknown count (0) is taken as 1, giving 4.
  return std::max(4u, 4u * processors);
}

}  // namespace transport
