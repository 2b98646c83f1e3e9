/*
 * Sends state strings to the service manager's notification socket named by NOTIFY_SOCKET.
 * FromAddress checks the address before making an unconnected datagram socket, and Send rebuilds
 * the sockaddr from the stored text on every call and uses sendto. The type is move-only: a
 * moved-from object holds fd -1, so its Send returns false and its destructor closes nothing.
 */
#include "fnk/service/notify_socket.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fnk::service {
namespace {

// Fills addr for a path or "@abstract" address; the length that sendto takes, or 0.
socklen_t FillAddress(const std::string& address, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // Rejects one-character addresses such as a bare "@"; an abstract name needs no NUL, so it may
  // fill sun_path entirely.
  if (address.size() < 2 || address.size() > sizeof addr.sun_path) return 0;
  if (address[0] != '/' && address[0] != '@') return 0;
  // A filesystem path needs one spare byte for its NUL.
  if (address[0] == '/' && address.size() >= sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path, address.data(), address.size());
  // A leading '@' becomes NUL, which selects the Linux abstract namespace; the returned length
  // excludes any trailing NUL, e.g. "@x" gives offsetof(sun_path) plus 2.
  if (address[0] == '@') addr.sun_path[0] = '\0';
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
}

}  // namespace

std::optional<NotifySocket> NotifySocket::FromEnvironment() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  if (value == nullptr) return std::nullopt;
  return FromAddress(value);
}

std::optional<NotifySocket> NotifySocket::FromAddress(std::string_view address) {
  sockaddr_un addr{};
  // The address is checked before the socket exists, so a bad address never leaves a descriptor
  // behind.
  if (FillAddress(std::string(address), addr) == 0) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return NotifySocket(fd, std::string(address));
}

NotifySocket::NotifySocket(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

NotifySocket::NotifySocket(NotifySocket&& other) noexcept
    : fd_(other.fd_), address_(std::move(other.address_)) {
  // Takes ownership so the source's destructor will not close the descriptor.
  other.fd_ = -1;
}

NotifySocket& NotifySocket::operator=(NotifySocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    address_ = std::move(other.address_);
    other.fd_ = -1;
  }
  return *this;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool NotifySocket::Send(std::string_view state) const {
  sockaddr_un addr{};
  const socklen_t length = FillAddress(address_, addr);
  if (fd_ < 0 || length == 0) return false;
  const ssize_t sent = ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&addr), length);
  // A partial send counts as failure.
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace fnk::service
