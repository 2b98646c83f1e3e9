/*
 * Sends one ICMP echo request to a parsed IPv4 address and waits up to kTimeoutMs for the first
 * packet that belongs to it: an echo reply or an error quoting the target. The answer is then
 * sorted by sender and kind into "", " ", the reverse name or the dotted address. ErrorStatus maps
 * an error's type and code to the numbered status that decides which errors count as no host.
 */
#include "single_host_ping.hpp"

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>

#include "fnk/platform/codepage.hpp"
#include "host_name.hpp"
#include "icmp_socket.hpp"
#include "spine/ipv4_text.hpp"

namespace fnk::sa {
namespace {
// A fixed sequence number; the receive loop uses it to tell this request's answers from other ICMP
// traffic.
constexpr std::uint16_t kSequence = 1;
// Twelve bytes including the trailing NUL, which a plain C string constructor would drop.
const std::string kPayload("Data Buffer\0", 12);
}  // namespace

int SingleHostPing::ErrorStatus(std::uint8_t type, std::uint8_t code) {
  // Type 11 gives 11013 whatever its code; every other type is numbered by code alone, and unknown
  // codes share 11003 with code 1.
  if (type == 11) return 11013;
  switch (code) {
    case 0: return 11002;
    case 1: return 11003;
    case 2: return 11004;
    case 3: return 11005;
    default: return 11003;
  }
}

std::string SingleHostPing::Run(const std::string& address_text) {
  std::uint32_t host_order = 0;
  if (!ParseIPv4(address_text, host_order)) return "";
  // In network order, so it compares directly with the packet's source and quoted destination.
  const std::uint32_t target = htonl(host_order);
  IcmpSocket socket;
  if (!socket.Open(true) || !socket.SendEcho(target, kSequence, kPayload)) return "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  IcmpPacket packet;
  std::uint32_t source = 0;
  for (;;) {
    if (socket.Receive(packet, source) && packet.sequence == kSequence &&
        (packet.kind == IcmpPacket::Kind::kEchoReply || packet.quoted_destination == target)) {
      break;
    }
    // Rounded up, so a remainder below one millisecond still polls once instead of ending the wait
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{socket.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  // Replies and errors sent by a router or any other host end here.
  if (source != target) return " ";
  if (packet.kind == IcmpPacket::Kind::kError) {
    int status = ErrorStatus(packet.type, packet.code);
    if (status == 11002 || status == 11003) return " ";
  }
  std::string name = ReverseName(target);
  if (name.empty()) return FormatIPv4(host_order);
  return std::string(platform::CutCharacters(name, kMaxName, platform::CodePageFromEnvironment()));
}

}  // namespace fnk::sa
