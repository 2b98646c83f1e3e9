#pragma once
// One echo request to one IPv4 host and the name of the host that answered.
#include <cstdint>
#include <string>

namespace fnk::sa {

class SingleHostPing {
 public:
  static constexpr int kTimeoutMs = 1000;
  static constexpr std::size_t kMaxName = 29;

  // "" no ICMP socket, bad address or no reply; " " an error report or a reply from
  // another address; else the reverse name (at most 29 characters) or the dotted address.
  static std::string Run(const std::string& address_text);

  // Status of an ICMP error as the Windows ICMP functions number them (11002 ...).
  static int ErrorStatus(std::uint8_t type, std::uint8_t code);
};

}  // namespace fnk::sa
