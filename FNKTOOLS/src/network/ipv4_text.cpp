/*
 * Parses every text once with inet_addr and converts it to host order where a number is needed. An
 * invalid or null text becomes INADDR_NONE, which reads the same as 255.255.255.255.
 */
#include "network/ipv4_text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

namespace fnk::tools {
namespace {

// inet_addr's value in network byte order; INADDR_NONE for an invalid text.
in_addr_t Parse(const char* text) { return inet_addr(text ? text : ""); }

}  // namespace

int IsValidIPv4(const char* text) {
  std::uint32_t value = ntohl(Parse(text));
  return value == 0xFFFFFFFFu || value == 0 ? 0 : 1;
}

std::string IPv4ToDecimalText(const char* text) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, ntohl(Parse(text))).ptr;
  return std::string(digits, end);
}

std::string SubnetFromIPAndMask(const char* address, const char* mask) {
  in_addr network{};
  // The AND works byte by byte, so network order needs no conversion. An invalid mask counts as
  // all ones and keeps the address unchanged.
  network.s_addr = Parse(address) & Parse(mask);
  char dotted[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &network, dotted, sizeof dotted)) return "";
  return dotted;
}

}  // namespace fnk::tools
