// The netlink decoders on any datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "routes/netlink_decoder.hpp"

// Feeds the same bytes to both decoders; the results are discarded, so only crashes or sanitizer
// reports count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<fnk::sa::RouteRow> routes;
  fnk::sa::DecodeRouteMessages(data, size, routes);
  std::vector<fnk::sa::InterfaceAddress> addresses;
  fnk::sa::DecodeAddressMessages(data, size, addresses);
  return 0;
}
