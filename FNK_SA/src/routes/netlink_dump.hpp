#pragma once
// The kernel's IPv4 route table (main table) and interface addresses, read
// by netlink dumps.
#include <vector>

#include "routes/netlink_decoder.hpp"

namespace fnk::sa {

// False when the dump cannot be made or read, or exceeds kMaxDumpRows.
bool DumpRoutes(std::vector<RouteRow>& rows);
bool DumpAddresses(std::vector<InterfaceAddress>& rows);

inline constexpr std::size_t kMaxDumpRows = 4000000;

}  // namespace fnk::sa
