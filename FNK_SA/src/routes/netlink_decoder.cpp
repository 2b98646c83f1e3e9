/*
 * Parses rtnetlink dump datagrams into IPv4 route rows and interface addresses. DecodeMessages
 * walks the netlink headers of one datagram and hands each payload of the wanted type to
 * DecodeRoute or DecodeAddress, which read the fixed header and then its attributes through
 * ForEachAttribute. Headers are copied out with memcpy and lengths checked against the bytes left,
 * so a malformed message ends the datagram with kError, while skipped families or tables are not
 * errors. The result says whether the dump ended, failed or needs another datagram.
 */
#include "routes/netlink_decoder.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace fnk::sa {
namespace {

// One attribute: type and payload, read without trusting any length.
struct Attribute {
  unsigned short type = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Walks the attributes in [data, data+size); false on a malformed one.
template <typename F>
bool ForEachAttribute(const std::uint8_t* data, std::size_t size, F&& visit) {
  while (size >= sizeof(rtattr)) {
    rtattr header;
    std::memcpy(&header, data, sizeof header);
    // A length below the header size or past the remaining bytes is malformed; this also keeps the
    // loop from stalling on a zero length.
    if (header.rta_len < sizeof(rtattr) || header.rta_len > size) return false;
    // NLA_TYPE_MASK drops the nested and byte-order flag bits from the type.
    visit(Attribute{static_cast<unsigned short>(header.rta_type & NLA_TYPE_MASK), data + RTA_LENGTH(0),
                    header.rta_len - RTA_LENGTH(0)});
    const std::size_t step = RTA_ALIGN(header.rta_len);
    // The last attribute may lack its alignment padding: with 5 bytes left and rta_len 5, the step
    // of 8 ends the walk instead of underflowing size.
    if (step >= size) return true;
    data += step;
    size -= step;
  }
  return true;
}

bool ReadU32(const Attribute& a, std::uint32_t& out) {
  if (a.size < 4) return false;
  // Copied in host byte order, as netlink sends integers; payload bytes past the first four are
  // ignored.
  std::memcpy(&out, a.data, 4);
  return true;
}

bool ReadAddress(const Attribute& a, std::uint32_t& host_order) {
  std::uint32_t network = 0;
  if (!ReadU32(a, network)) return false;
  host_order = ntohl(network);
  return true;
}

// A zero prefix is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24
// gives 0xFFFFFF00.
std::uint32_t Mask(unsigned prefix) { return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - (prefix > 32 ? 32 : prefix)); }

// The next hops of an RTA_MULTIPATH attribute, each a row based on `base`.
bool DecodeMultipath(const Attribute& a, const RouteRow& base, std::vector<RouteRow>& rows) {
  const std::uint8_t* data = a.data;
  std::size_t size = a.size;
  while (size >= sizeof(rtnexthop)) {
    rtnexthop hop;
    std::memcpy(&hop, data, sizeof hop);
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > size) return false;
    RouteRow row = base;
    row.interface_index = hop.rtnh_ifindex;
    // Each hop starts without the route's own gateway, so a hop with no RTA_GATEWAY stays at 0.
    row.next_hop = 0;
    const bool ok = ForEachAttribute(data + RTNH_LENGTH(0), hop.rtnh_len - RTNH_LENGTH(0), [&](const Attribute& n) {
      if (n.type == RTA_GATEWAY) ReadAddress(n, row.next_hop);
    });
    if (!ok) return false;
    rows.push_back(row);
    const std::size_t step = RTNH_ALIGN(hop.rtnh_len);
    if (step >= size) return true;
    data += step;
    size -= step;
  }
  return true;
}

bool DecodeRoute(const std::uint8_t* payload, std::size_t size, std::vector<RouteRow>& rows) {
  if (size < sizeof(rtmsg)) return false;
  rtmsg header;
  std::memcpy(&header, payload, sizeof header);
  // Other families, oversized prefixes and cloned entries are skipped without error.
  if (header.rtm_family != AF_INET || header.rtm_dst_len > 32 || (header.rtm_flags & RTM_F_CLONED) != 0) return true;
  // RTA_TABLE, when present, replaces the table number from the header.
  std::uint32_t table = header.rtm_table;
  RouteRow row;
  row.mask = Mask(header.rtm_dst_len);
  // RTA_MULTIPATH is kept and decoded after the loop, so every hop inherits the destination and
  // metric whatever the order of the attributes.
  const Attribute* multipath = nullptr;
  Attribute multipath_copy;
  const bool ok = ForEachAttribute(payload + NLMSG_ALIGN(sizeof(rtmsg)),
                                   size > NLMSG_ALIGN(sizeof(rtmsg)) ? size - NLMSG_ALIGN(sizeof(rtmsg)) : 0,
                                   [&](const Attribute& a) {
                                     std::uint32_t value = 0;
                                     switch (a.type) {
                                       case RTA_TABLE: ReadU32(a, table); break;
                                       case RTA_DST: ReadAddress(a, row.destination); break;
                                       case RTA_GATEWAY: ReadAddress(a, row.next_hop); break;
                                       case RTA_PRIORITY: ReadU32(a, row.metric); break;
                                       case RTA_OIF:
                                         if (ReadU32(a, value)) row.interface_index = static_cast<int>(value);
                                         break;
                                       case RTA_MULTIPATH:
                                         multipath_copy = a;
                                         multipath = &multipath_copy;
                                         break;
                                       default: break;
                                     }
                                   });
  if (!ok) return false;
  if (table != RT_TABLE_MAIN) return true;
  row.destination &= row.mask;
  if (multipath != nullptr) return DecodeMultipath(*multipath, row, rows);
  rows.push_back(row);
  return true;
}

bool DecodeAddress(const std::uint8_t* payload, std::size_t size, std::vector<InterfaceAddress>& rows) {
  if (size < sizeof(ifaddrmsg)) return false;
  ifaddrmsg header;
  std::memcpy(&header, payload, sizeof header);
  if (header.ifa_family != AF_INET) return true;
  InterfaceAddress row;
  row.interface_index = static_cast<int>(header.ifa_index);
  bool have_local = false;
  bool have_address = false;
  std::uint32_t address = 0;
  const bool ok = ForEachAttribute(payload + NLMSG_ALIGN(sizeof(ifaddrmsg)),
                                   size > NLMSG_ALIGN(sizeof(ifaddrmsg)) ? size - NLMSG_ALIGN(sizeof(ifaddrmsg)) : 0,
                                   [&](const Attribute& a) {
                                     // IFA_LOCAL wins over IFA_ADDRESS whatever their order;
                                     // IFA_ADDRESS is used only when no local address was read.
                                     if (a.type == IFA_LOCAL) have_local = ReadAddress(a, row.address);
                                     if (a.type == IFA_ADDRESS) have_address = ReadAddress(a, address);
                                   });
  if (!ok) return false;
  if (!have_local && !have_address) return true;
  if (!have_local) row.address = address;
  rows.push_back(row);
  return true;
}

template <typename F>
DumpState DecodeMessages(const std::uint8_t* data, std::size_t size, std::uint16_t type, F&& decode) {
  while (size >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, data, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size) return DumpState::kError;
    // NLMSG_DONE ends the dump even if more bytes follow in the datagram.
    if (header.nlmsg_type == NLMSG_DONE) return DumpState::kDone;
    if (header.nlmsg_type == NLMSG_ERROR) return DumpState::kError;
    // Messages of other types are stepped over without decoding.
    if (header.nlmsg_type == type &&
        !decode(data + NLMSG_HDRLEN, header.nlmsg_len - static_cast<std::size_t>(NLMSG_HDRLEN))) {
      return DumpState::kError;
    }
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= size) break;
    data += step;
    size -= step;
  }
  // Reaching the end without NLMSG_DONE means the dump goes on in the next datagram.
  return DumpState::kMore;
}

}  // namespace

DumpState DecodeRouteMessages(const std::uint8_t* data, std::size_t size, std::vector<RouteRow>& rows) {
  return DecodeMessages(data, size, RTM_NEWROUTE,
                        [&](const std::uint8_t* p, std::size_t n) { return DecodeRoute(p, n, rows); });
}

DumpState DecodeAddressMessages(const std::uint8_t* data, std::size_t size, std::vector<InterfaceAddress>& rows) {
  return DecodeMessages(data, size, RTM_NEWADDR,
                        [&](const std::uint8_t* p, std::size_t n) { return DecodeAddress(p, n, rows); });
}

}  // namespace fnk::sa
