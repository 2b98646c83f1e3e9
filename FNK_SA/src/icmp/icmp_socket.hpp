#pragma once
// An ICMP socket for echo requests: an unprivileged ping socket (SOCK_DGRAM) when
// the system allows one, else a raw socket. Closed by its destructor.
#include <cstdint>
#include <string>

#include "icmp_packet.hpp"

namespace fnk::sa {

class IcmpSocket {
 public:
  enum class Kind { kNone, kDatagram, kRaw };

  IcmpSocket() = default;
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;
  ~IcmpSocket();

  // receive_errors: ICMP errors about our requests are reported (IP_RECVERR on a
  // ping socket; a raw socket sees them anyway). False when neither kind opens.
  bool Open(bool receive_errors);
  Kind kind() const { return kind_; }
  int fd() const { return fd_; }

  bool SetTtl(int ttl);
  // destination in network order; false when the system refuses the request.
  bool SendEcho(std::uint32_t destination, std::uint16_t sequence, const std::string& payload);
  // One message without waiting. True with a decoded echo reply or error about one
  // of our requests; source is the sender (for errors the reporting router).
  bool Receive(IcmpPacket& packet, std::uint32_t& source);
  // True while something may be pending (a datagram or, on ping sockets, a queued error).
  bool Pending() const;

 private:
  bool ReceiveError(IcmpPacket& packet, std::uint32_t& source);
  bool Ours(const IcmpPacket& packet) const;

  int fd_ = -1;
  Kind kind_ = Kind::kNone;
  std::uint16_t id_ = 0;
};

}  // namespace fnk::sa
