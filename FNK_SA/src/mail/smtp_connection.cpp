/*
 * Wraps one non-blocking TCP socket to an SMTP server: Connect resolves the host and tries
 * addresses until one connects, Send writes all bytes, and ReadReply feeds received bytes to an
 * SmtpReplyReader until a whole reply is parsed. Every wait uses Until, the earlier of its own
 * time-out and the connection-wide deadline. Close resets both the socket and the reader, so a new
 * connection starts with no leftover input.
 */
#include "smtp_connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace fnk::sa {
namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline gives 0, so poll returns at once instead of blocking.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the events until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, Remaining(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    // On EINTR poll is called again with the time recomputed from the deadline.
    if (errno != EINTR) return false;
  }
}

int ConnectOne(const addrinfo* address, Clock::time_point deadline) {
  // Non-blocking from the start, so connect returns EINPROGRESS instead of blocking past the
  // time-out.
  int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR gives the outcome of the pending connect once the socket is writable.
    if (WaitFor(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0) {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

}  // namespace

SmtpConnection::~SmtpConnection() { Close(); }

Clock::time_point SmtpConnection::Until(int timeout_ms) const {
  // Negative time-outs count as 0.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  return until < deadline_ ? until : deadline_;
}

void SmtpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reader_ = SmtpReplyReader();
}

bool SmtpConnection::Connect(const std::string& host, const std::string& port, int connect_timeout_ms,
                             int& addresses_left) {
  Close();
  // Each address tried, whether it connects or not, uses one of addresses_left.
  if (addresses_left <= 0 || Clock::now() >= deadline_) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  for (addrinfo* a = list; a && fd_ < 0 && addresses_left > 0; a = a->ai_next) {
    --addresses_left;
    fd_ = ConnectOne(a, Until(connect_timeout_ms));
  }
  ::freeaddrinfo(list);
  return fd_ >= 0;
}

bool SmtpConnection::Send(std::string_view data, int timeout_ms) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Each wait gets a fresh Until(timeout_ms), so the time-out bounds a stall without progress,
    // not the whole send.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        WaitFor(fd_, POLLOUT, Until(timeout_ms))) {
      continue;
    }
    return false;
  }
  return true;
}

bool SmtpConnection::ReadReply(SmtpReply& reply, int timeout_ms) {
  if (fd_ < 0) return false;
  // One bound for the whole reply, however many reads it takes.
  const Clock::time_point deadline = Until(timeout_ms);
  // The empty feed first parses bytes left over from an earlier read, which may already hold a
  // whole reply.
  SmtpReplyReader::Status status = reader_.Feed({});
  char buffer[4096];
  while (status == SmtpReplyReader::Status::kNeedMore) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      status = reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
  if (status != SmtpReplyReader::Status::kDone) return false;
  reply = reader_.reply();
  return true;
}

}  // namespace fnk::sa
