/*
 * Builds the route-table file from two netlink dumps. Each route is paired with the first IPv4
 * address of its output interface, and the pairs are sorted. They are written as a count line
 * followed by one "{{...}}" line per route.
 */
#include "routes/route_table.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "routes/netlink_dump.hpp"
#include "spine/ipv4_text.hpp"
#include "spine/output_folder.hpp"
#include "spine/output_line.hpp"

namespace fnk::sa {

std::vector<RouteLine> RouteLines(const std::vector<RouteRow>& routes, const std::vector<InterfaceAddress>& addresses) {
  std::unordered_map<int, std::uint32_t> first_address;
  for (const InterfaceAddress& a : addresses) first_address.emplace(a.interface_index, a.address);
  std::vector<RouteLine> lines;
  lines.reserve(routes.size());
  for (const RouteRow& route : routes) {
    if (route.interface_index == 0) continue;
    auto it = first_address.find(route.interface_index);
    if (it == first_address.end()) continue;
    lines.push_back(RouteLine{route, it->second});
  }
  // Sorting on every field gives the same order whatever order the kernel dumped in.
  std::sort(lines.begin(), lines.end(), [](const RouteLine& a, const RouteLine& b) {
    return std::tie(a.route.destination, a.route.mask, a.route.next_hop, a.route.metric, a.interface_address) <
           std::tie(b.route.destination, b.route.mask, b.route.next_hop, b.route.metric, b.interface_address);
  });
  return lines;
}

std::string RouteTableToFile() {
  const OutputFile file = PrepareOutputFile("RT", 2);
  if (!file.Ok()) return {};
  std::vector<RouteRow> routes;
  std::vector<InterfaceAddress> addresses;
  // The file has already been created or truncated, so a failed dump leaves it empty but still
  // returns its path.
  if (!DumpRoutes(routes) || !DumpAddresses(addresses)) return file.Path();
  const std::vector<RouteLine> lines = RouteLines(routes, addresses);
  OutputLineWriter out(file);
  // The count is written before the lines; a line dropped later makes the whole result "".
  out.AppendOutputLine("{{Number of lines=%d}}\n", static_cast<int>(lines.size()));
  for (const RouteLine& line : lines) {
    // Stops at the first dropped line, since the result is "" anyway.
    if (out.Failed()) break;
    out.AppendOutputLine("{{%s}}{{%s}}{{%s}}{{%s}}{{%d}}\n", FormatIPv4(line.route.destination).c_str(),
                         FormatIPv4(line.route.mask).c_str(), FormatIPv4(line.route.next_hop).c_str(),
                         FormatIPv4(line.interface_address).c_str(), static_cast<int>(line.route.metric));
  }
  return out.Failed() ? std::string() : file.Path();
}

}  // namespace fnk::sa
