/*
 * Gives PeerAddress its "host:port" text and the comparisons that let it serve as a key in ordered
 * containers.
 */
#include "message/peer_address.hpp"

#include <tuple>
#include <utility>

#include <fnk/platform/number_format.hpp>

namespace transport {

PeerAddress::PeerAddress() = default;

PeerAddress::PeerAddress(std::string host, std::uint16_t port) : host(std::move(host)), port(port) {}

std::string PeerAddress::ToString() const {
  // The port is written in plain decimal without padding, e.g. 5000.
  return host + ":" + fnk::platform::FormatUnsigned(port);
}

bool operator<(const PeerAddress& a, const PeerAddress& b) {
  // std::tie compares host lexicographically first, and the port only decides between equal hosts.
  return std::tie(a.host, a.port) < std::tie(b.host, b.port);
}

bool operator==(const PeerAddress& a, const PeerAddress& b) {
  return a.host == b.host && a.port == b.port;
}

bool operator!=(const PeerAddress& a, const PeerAddress& b) { return !(a == b); }

}  // namespace transport
