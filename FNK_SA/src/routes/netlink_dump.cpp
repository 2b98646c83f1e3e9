/*
 * Reads the kernel's IPv4 routes and interface addresses over a NETLINK_ROUTE socket. Dump sends
 * one dump request, then reads answer datagrams into one reused buffer and passes each to a decode
 * callback. The callback's DumpState decides whether to read on, stop with success or stop with
 * failure. DumpRoutes and DumpAddresses bind the matching request type and decoder, and append
 * rows to the caller's vector. They stop with failure once it holds more than kMaxDumpRows.
 */
#include "routes/netlink_dump.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fnk::sa {
namespace {

class NetlinkSocket {
 public:
  // The descriptor is -1 when the socket cannot be made; Dump checks fd() before any use.
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ >= 0) {
      // With a 5-second receive timeout, a silent kernel makes recv fail, so Dump returns false
      // instead of blocking for ever.
      const timeval timeout{5, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
  }
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends one dump request of `type` for IPv4 and hands every answer datagram
// to `decode` until it reports the end.
template <typename Header, typename Decode>
bool Dump(std::uint16_t type, Decode&& decode) {
  NetlinkSocket socket;
  if (socket.fd() < 0) return false;
  struct {
    nlmsghdr header;
    Header body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // Setting only the first byte serves both rtmsg and ifaddrmsg, because request{} has already
  // zeroed every other field.
  reinterpret_cast<std::uint8_t*>(&request.body)[0] = AF_INET;  // rtm_family / ifa_family
  // A zeroed sockaddr_nl with nl_pid 0 addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  // The 1 MiB buffer is reused for every datagram; decode sees only the n bytes just received.
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    // Only EINTR is retried; a timeout, any other error or a zero-length read ends the dump with
    // false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    switch (decode(buffer.data(), static_cast<std::size_t>(n))) {
      case DumpState::kDone: return true;
      case DumpState::kError: return false;
      case DumpState::kMore: break;
    }
  }
}

}  // namespace

bool DumpRoutes(std::vector<RouteRow>& rows) {
  // The row cap is checked after each datagram, so rows may pass kMaxDumpRows by one datagram's
  // rows before the dump stops, and they stay in the vector.
  return Dump<rtmsg>(RTM_GETROUTE, [&](const std::uint8_t* data, std::size_t size) {
    const DumpState state = DecodeRouteMessages(data, size, rows);
    return rows.size() > kMaxDumpRows ? DumpState::kError : state;
  });
}

bool DumpAddresses(std::vector<InterfaceAddress>& rows) {
  return Dump<ifaddrmsg>(RTM_GETADDR, [&](const std::uint8_t* data, std::size_t size) {
    const DumpState state = DecodeAddressMessages(data, size, rows);
    return rows.size() > kMaxDumpRows ? DumpState::kError : state;
  });
}

}  // namespace fnk::sa
