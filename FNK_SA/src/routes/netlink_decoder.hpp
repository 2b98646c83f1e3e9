#pragma once
// Decodes the kernel's answers to route and address dumps (rtnetlink).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fnk::sa {

// One next hop of an IPv4 route of the main table; addresses in host order.
struct RouteRow {
  std::uint32_t destination = 0;
  std::uint32_t mask = 0;
  std::uint32_t next_hop = 0;  // 0 without a gateway
  std::uint32_t metric = 0;
  int interface_index = 0;     // 0 when the route has no output interface
};

struct InterfaceAddress {
  int interface_index = 0;
  std::uint32_t address = 0;
};

enum class DumpState { kMore, kDone, kError };

// Appends the rows of the RTM_NEWROUTE messages in one datagram: IPv4, main
// table, not cloned; a multipath route gives one row per next hop. kDone at
// NLMSG_DONE, kError at an NLMSG_ERROR or a malformed message.
DumpState DecodeRouteMessages(const std::uint8_t* data, std::size_t size, std::vector<RouteRow>& rows);

// The same for RTM_NEWADDR: the IPv4 addresses in the order received.
DumpState DecodeAddressMessages(const std::uint8_t* data, std::size_t size, std::vector<InterfaceAddress>& rows);

}  // namespace fnk::sa
