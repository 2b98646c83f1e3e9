#pragma once
// The route-table file RT2.TMP.
#include <string>
#include <vector>

#include "routes/netlink_decoder.hpp"

namespace fnk::sa {

// One line of the file: a route with the first IPv4 address of its interface.
struct RouteLine {
  RouteRow route;
  std::uint32_t interface_address = 0;
};

// Routes without an output interface or without an IPv4 address on it are
// left out; the rest sorted by destination, mask, next hop (then metric and
// interface address).
std::vector<RouteLine> RouteLines(const std::vector<RouteRow>& routes, const std::vector<InterfaceAddress>& addresses);

// Writes the file; its path, or "" when it cannot be written. When the tables
// cannot be read, the file stays empty and the path is returned.
std::string RouteTableToFile();

}  // namespace fnk::sa
