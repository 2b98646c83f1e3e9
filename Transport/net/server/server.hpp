#pragma once
// The running part of a transport: a pool of I/O contexts with one thread
// each, and the listening socket that turns accepted sockets into connections.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace transport {

class Connection;
class Node;

class Server {
 public:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // Throws when a thread cannot start; the threads that did are stopped and
  // joined first.
  Server(std::vector<std::shared_ptr<boost::asio::io_context>> contexts, std::uint16_t port,
         std::shared_ptr<Node> node);
  // Only after Stop: the threads must not run any more.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 0.0.0.0 and the port; throws the failing step's system error.
  void Start();
  // Stops every context and joins every thread. Not from a pool thread.
  void Stop();
  // The context at the front of the pool: outgoing connections live there.
  boost::asio::io_context& FrontIoContext();
  // The port the listener is bound to (0 while not listening).
  std::uint16_t LocalPort() const;
  unsigned ThreadCount() const { return threadCount_; }
  // Every context of the pool.
  std::vector<std::shared_ptr<boost::asio::io_context>> Contexts() const;

 private:
  void StartAccept() noexcept;
  void HandleAccept(boost::asio::ip::tcp::socket socket, const boost::system::error_code& error);
  void AdoptAccepted(boost::asio::ip::tcp::socket socket);
  void BackOff(const boost::system::error_code& error) noexcept;
  void JoinAll() noexcept;

  std::deque<std::shared_ptr<boost::asio::io_context>> pool_;
  std::vector<WorkGuard> workGuards_;
  unsigned threadCount_;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> backOffTimer_;
  std::vector<std::thread> threads_;
  std::uint16_t port_;
  std::shared_ptr<Node> node_;
  mutable std::mutex poolMutex_;
  std::chrono::milliseconds backOff_{0};
  std::chrono::steady_clock::time_point lastAcceptErrorLine_{};
};

// N fresh contexts (concurrency hint 1), their work guards and N running
// threads; not yet listening. Only the low 16 bits of the port are used.
std::shared_ptr<Server> CreateTransport(unsigned threads, int port, std::shared_ptr<Node> node);

// max(4, 4 x processors).
unsigned DefaultThreadCount();

}  // namespace transport
