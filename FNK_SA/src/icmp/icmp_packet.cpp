/*
 * Builds ICMP echo requests and decodes received ICMP messages into IcmpPacket. An echo reply
 * yields its id and sequence directly. A destination-unreachable or time-exceeded error is
 * accepted only when it quotes an IPv4 header carrying ICMP and the first eight bytes of an echo
 * request; the id, sequence and destination are then taken from that quoted request. Input from a
 * raw socket begins with an IPv4 header, which is checked and skipped first.
 */
#include "icmp_packet.hpp"

#include <cstring>

namespace fnk::sa {
namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Length of a well-formed IPv4 header at data, or 0.
std::size_t IpHeaderLength(const std::uint8_t* data, std::size_t size) {
  // The version nibble must be 4; the low nibble counts 32-bit words, so 5 gives 20 bytes and 15
  // gives 60, and a header longer than the data is refused.
  if (size < 20 || (data[0] >> 4) != 4) return 0;
  std::size_t length = static_cast<std::size_t>(data[0] & 15) * 4;
  return length >= 20 && length <= size ? length : 0;
}

// Internet checksum: big-endian 16-bit words are summed, an odd last byte is padded with a zero
// low byte, carries are folded back in, and the result is complemented; for example a sum of
// 0x1FFFE folds to 0xFFFF, which complements to 0.
std::uint16_t Checksum(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]) << 8 | static_cast<std::uint8_t>(bytes[i + 1]));
  }
  if (bytes.size() % 2) sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.back()) << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

bool ParseIcmpPacket(const std::uint8_t* data, std::size_t size, bool with_ip_header, IcmpPacket& out) {
  if (with_ip_header) {
    std::size_t header = IpHeaderLength(data, size);
    // Byte 9 of the IPv4 header is the protocol number; 1 is ICMP.
    if (header == 0 || data[9] != 1) return false;  // protocol ICMP
    data += header;
    size -= header;
  }
  if (size < 8) return false;
  out = IcmpPacket{};
  out.type = data[0];
  out.code = data[1];
  if (out.type == kEchoReply) {
    out.kind = IcmpPacket::Kind::kEchoReply;
    out.id = Read16(data + 4);
    out.sequence = Read16(data + 6);
    return true;
  }
  if (out.type != kUnreachable && out.type != kTimeExceeded) return false;
  // The quoted datagram: its IP header and the first 8 bytes of our echo request.
  const std::uint8_t* quoted = data + 8;
  std::size_t quoted_size = size - 8;
  std::size_t header = IpHeaderLength(quoted, quoted_size);
  // The size check guarantees that the eight ICMP header bytes of the quoted request are present
  // before its type, id and sequence are read.
  if (header == 0 || quoted[9] != 1 || quoted_size < header + 8 || quoted[header] != kEchoRequest) return false;
  out.kind = IcmpPacket::Kind::kError;
  // Bytes 16 to 19 of the quoted IPv4 header hold its destination address, copied as it is in
  // network order.
  std::memcpy(&out.quoted_destination, quoted + 16, 4);
  out.id = Read16(quoted + header + 4);
  out.sequence = Read16(quoted + header + 6);
  return true;
}

std::string MakeEchoRequest(std::uint16_t id, std::uint16_t sequence, const std::string& payload) {
  // The checksum bytes 2 and 3 stay zero while the sum is computed, as the checksum must be taken
  // over the packet with that field cleared.
  std::string packet(8, '\0');
  packet[0] = static_cast<char>(kEchoRequest);
  packet[4] = static_cast<char>(id >> 8);
  packet[5] = static_cast<char>(id & 0xFF);
  packet[6] = static_cast<char>(sequence >> 8);
  packet[7] = static_cast<char>(sequence & 0xFF);
  packet += payload;
  std::uint16_t sum = Checksum(packet);
  packet[2] = static_cast<char>(sum >> 8);
  packet[3] = static_cast<char>(sum & 0xFF);
  return packet;
}

}  // namespace fnk::sa
