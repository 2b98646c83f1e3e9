/*
 * Wraps one nonblocking ICMP socket for sending echo requests and reading answers without waiting.
 * Open tries an unprivileged ping socket first and falls back to a raw socket. On a ping socket
 * the kernel fills in the echo id and delivers ICMP errors through the error queue when IP_RECVERR
 * is on; on a raw socket a type filter applies and replies are matched against a random id. Open
 * must succeed before SetTtl, SendEcho, Receive or Pending are used, and the destructor closes the
 * descriptor.
 */
#include "icmp_socket.hpp"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace fnk::sa {
namespace {
// A 1 MiB receive buffer lets many replies arrive together and queue without being dropped.
constexpr int kReceiveBuffer = 1 << 20;
}

IcmpSocket::~IcmpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool IcmpSocket::Open(bool receive_errors) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd_ >= 0) {
    kind_ = Kind::kDatagram;
    int on = 1;
    if (receive_errors) ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  } else {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd_ < 0) return false;
    kind_ = Kind::kRaw;
    icmp_filter filter{};
    // A set filter bit blocks that ICMP type, so the complement lets through only echo replies
    // and, when errors are wanted, unreachable and time-exceeded messages.
    filter.data = ~((1u << ICMP_ECHOREPLY) | (receive_errors ? (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) : 0u));
    ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    // Only the raw socket needs its own id; on a ping socket id_ stays 0 and the kernel writes its
    // own id into each request.
    id_ = static_cast<std::uint16_t>(std::random_device{}());
  }
  int size = kReceiveBuffer;
  // SO_RCVBUFFORCE can exceed the system limit but needs privilege; when it is refused, SO_RCVBUF
  // is tried, which the system caps.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return true;
}

bool IcmpSocket::SetTtl(int ttl) { return ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0; }

bool IcmpSocket::SendEcho(std::uint32_t destination, std::uint16_t sequence, const std::string& payload) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  std::string packet = MakeEchoRequest(id_, sequence, payload);
  return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(packet.size());
}

bool IcmpSocket::Ours(const IcmpPacket& packet) const {
  // A ping socket only receives replies to its own id (the kernel sets it).
  return kind_ == Kind::kDatagram || packet.id == id_;
}

bool IcmpSocket::Pending() const {
  pollfd p{fd_, POLLIN, 0};
  // A zero time-out makes this a check only; POLLERR counts because a queued error on a ping
  // socket is signalled that way.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR));
}

// Reads one error-queue entry: the data is the ICMP header of our own request, so bytes 6 and 7
// give its sequence, msg_name gives the original destination, and the offender is the reporting
// router.
bool IcmpSocket::ReceiveError(IcmpPacket& packet, std::uint32_t& source) {
  std::uint8_t data[576];
  alignas(cmsghdr) char control[512];
  sockaddr_in from{};
  iovec io{data, sizeof data};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  // Fewer than 8 bytes cannot hold the quoted ICMP header that the sequence is read from.
  if (n < 8) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err error;
    std::memcpy(&error, CMSG_DATA(c), sizeof error);
    // Only errors that came from an ICMP message are reported; locally generated errors are
    // refused.
    if (error.ee_origin != SO_EE_ORIGIN_ICMP) return false;
    sockaddr_in offender;
    std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))), sizeof offender);
    packet = IcmpPacket{};
    packet.kind = IcmpPacket::Kind::kError;
    packet.type = error.ee_type;
    packet.code = error.ee_code;
    packet.sequence = static_cast<std::uint16_t>(data[6] << 8 | data[7]);
    packet.quoted_destination = from.sin_addr.s_addr;
    source = offender.sin_addr.s_addr;
    return true;
  }
  return false;
}

bool IcmpSocket::Receive(IcmpPacket& packet, std::uint32_t& source) {
  // At most 1024 reads per call, so a stream of foreign or malformed packets cannot keep the loop
  // running without end.
  for (int tries = 0; tries < 1024; ++tries) {
    std::uint8_t data[1024];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n = ::recvfrom(fd_, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A ping socket reports a queued ICMP error as a failed receive.
      if (kind_ == Kind::kDatagram && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (ReceiveError(packet, source)) return true;
        continue;
      }
      // An empty queue (EAGAIN) still checks the error queue once on a ping socket before
      // reporting nothing.
      return kind_ == Kind::kDatagram && ReceiveError(packet, source);
    }
    // Raw sockets deliver the IPv4 header too, so the parser is told to skip it.
    if (ParseIcmpPacket(data, static_cast<std::size_t>(n), kind_ == Kind::kRaw, packet) && Ours(packet)) {
      source = from.sin_addr.s_addr;
      return true;
    }
  }
  return false;
}

}  // namespace fnk::sa
