#pragma once
// The address of a peer: host text and TCP port.
#include <cstdint>
#include <string>

namespace transport {

struct PeerAddress {
  std::string host;
  std::uint16_t port = 0;

  PeerAddress();
  PeerAddress(std::string host, std::uint16_t port);

  // host ":" port, for example "192.168.0.10:5000".
  std::string ToString() const;
};

// Ordered by host bytes (a prefix first), then by port.
bool operator<(const PeerAddress& a, const PeerAddress& b);
bool operator==(const PeerAddress& a, const PeerAddress& b);
bool operator!=(const PeerAddress& a, const PeerAddress& b);

}  // namespace transport
