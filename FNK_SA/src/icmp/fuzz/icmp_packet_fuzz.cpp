/*
 * Runs the ICMP parser on arbitrary bytes, both with and without a leading IPv4 header.
 */
#include <cstddef>
#include <cstdint>

#include "icmp_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fnk::sa::IcmpPacket packet;
  fnk::sa::ParseIcmpPacket(data, size, true, packet);
  fnk::sa::ParseIcmpPacket(data, size, false, packet);
  return 0;
}
