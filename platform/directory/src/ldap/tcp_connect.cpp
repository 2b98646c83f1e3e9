#include "tcp_connect.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "fnk/directory/call_cancel.hpp"

namespace fnk::directory {
namespace {

// Non-blocking connect, wait for it, then back to blocking. The socket is
// watched by the thread's cancel, if any, from its making on.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int& failure) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  const std::shared_ptr<CallCancel> cancel = CallCancel::Current();
  auto fail = [&](int error) {
    failure = error;
    if (cancel) cancel->Forget(fd);
    ::close(fd);
    return -1;
  };
  if (cancel && !cancel->Watch(fd)) return fail(ECANCELED);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) return fail(errno);
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    int error = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : 0;
    socklen_t length = sizeof error;
    if (error == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0 && cancel && cancel->Cancelled()) error = ECANCELED;
    if (error != 0) return fail(error);
    break;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A request written right after another (an abandon, then the next
  // search) goes out at once instead of waiting for the server's ACK.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, Clock::time_point deadline, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (rc != 0) {
    error = "connect " + host + ": " + ::gai_strerror(rc);
    return -1;
  }
  int failure = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* a = addresses; a && fd < 0 && MillisecondsLeft(deadline) > 0; a = a->ai_next) {
    fd = ConnectOne(*a, deadline, failure);
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) error = "connect " + host + ":" + service + ": " + std::strerror(failure);
  return fd;
}

}  // namespace fnk::directory
