#pragma once
// Decodes received ICMP messages: echo replies, and errors that quote one of our echo requests.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fnk::sa {

struct IcmpPacket {
  enum class Kind { kEchoReply, kError };
  Kind kind = Kind::kEchoReply;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint16_t id = 0;
  std::uint16_t sequence = 0;
  std::uint32_t quoted_destination = 0;  // errors: the destination of the quoted request (network order)
};

// with_ip_header: the bytes start with the IPv4 header (raw sockets); otherwise with
// the ICMP header (datagram sockets). False for anything else or a truncated message.
bool ParseIcmpPacket(const std::uint8_t* data, std::size_t size, bool with_ip_header, IcmpPacket& out);

// An echo request: type 8, the id, the sequence, the payload; with its checksum.
std::string MakeEchoRequest(std::uint16_t id, std::uint16_t sequence, const std::string& payload);

}  // namespace fnk::sa
