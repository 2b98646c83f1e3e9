/*
 * Checks that the rtnetlink decoders turn route and address dumps into rows, that route rows
 * become sorted lines paired with an interface address, and that bad lengths end a dump with an
 * error. Datagram builds the input in one byte vector. Message records where a message starts, and
 * every later Attribute call patches that message's nlmsg_len to cover the attribute, so
 * attributes must follow the Message they belong to. Done appends the NLMSG_DONE terminator;
 * without it the address decoder answers kMore.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <vector>

#include "routes/netlink_decoder.hpp"
#include "routes/route_table.hpp"

namespace fnk::sa {
namespace {

// Builds rtnetlink datagrams.
class Datagram {
 public:
  // Starts a message with its fixed header (rtmsg, ifaddrmsg, nlmsgerr).
  template <typename Body>
  Datagram& Message(std::uint16_t type, const Body& body) {
    // Pads to the 4-byte netlink alignment first, so start_ marks the real header; resize fills
    // the padding with zeros.
    Align();
    start_ = bytes_.size();
    nlmsghdr header{};
    header.nlmsg_type = type;
    Append(&header, sizeof header);
    Append(&body, sizeof body);
    Close();
    return *this;
  }
  Datagram& Attribute(std::uint16_t type, const void* data, std::size_t size) {
    Align();
    // rta_len is the 4-byte rtattr header plus the payload without trailing padding: 8 for a
    // 4-byte value.
    rtattr a{static_cast<unsigned short>(RTA_LENGTH(size)), type};
    Append(&a, sizeof a);
    Append(data, size);
    // start_ still points at the enclosing message, so this grows its nlmsg_len, padding before
    // the attribute included.
    Close();
    return *this;
  }
  Datagram& U32(std::uint16_t type, std::uint32_t value) { return Attribute(type, &value, 4); }
  Datagram& Address(std::uint16_t type, const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return Attribute(type, &a, 4);
  }
  Datagram& Done() {
    Align();
    // NLMSG_LENGTH(4) is 20: a 16-byte header and a 4-byte zero, written directly rather than
    // through Close.
    nlmsghdr header{NLMSG_LENGTH(4), NLMSG_DONE, 0, 0, 0};
    Append(&header, sizeof header);
    const int zero = 0;
    Append(&zero, 4);
    return *this;
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  void Append(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Align() { bytes_.resize(NLMSG_ALIGN(bytes_.size())); }
  void Close() {
    const auto length = static_cast<std::uint32_t>(bytes_.size() - start_);
    std::memcpy(bytes_.data() + start_, &length, 4);
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;
};

rtmsg Route(unsigned char prefix, unsigned char table = RT_TABLE_MAIN, unsigned flags = 0) {
  rtmsg r{};
  r.rtm_family = AF_INET;
  r.rtm_dst_len = prefix;
  r.rtm_table = table;
  r.rtm_flags = flags;
  return r;
}

// Two next hops: via 10.1.0.254 on interface 2, on-link on interface 3.
std::vector<std::uint8_t> TwoHops() {
  // An 8-byte rtnexthop plus an 8-byte RTA_GATEWAY attribute makes first_length 16; a bare 8-byte
  // rtnexthop follows at offset 16, 24 bytes in all.
  const std::size_t first_length = RTNH_LENGTH(RTA_LENGTH(4));
  std::vector<std::uint8_t> hops(RTNH_ALIGN(first_length) + RTNH_LENGTH(0));
  rtnexthop first{static_cast<unsigned short>(first_length), 0, 0, 2};
  rtattr gateway{static_cast<unsigned short>(RTA_LENGTH(4)), RTA_GATEWAY};
  const in_addr via{inet_addr("10.1.0.254")};
  std::memcpy(hops.data(), &first, sizeof first);
  std::memcpy(hops.data() + RTNH_LENGTH(0), &gateway, sizeof gateway);
  std::memcpy(hops.data() + RTNH_LENGTH(0) + RTA_LENGTH(0), &via, 4);
  rtnexthop second{static_cast<unsigned short>(RTNH_LENGTH(0)), 0, 0, 3};
  std::memcpy(hops.data() + RTNH_ALIGN(first_length), &second, sizeof second);
  return hops;
}

// Of seven routes, the local-table one, the one whose RTA_TABLE says 100 and the cloned one are
// left out. The route without an interface stays with interface 0, and the multipath route gives
// one row per hop, hence five rows.
TEST(NetlinkDecoder, RoutesOfTheMainTableWithMultipath) {
  Datagram d;
  d.Message(RTM_NEWROUTE, Route(0)).Address(RTA_GATEWAY, "10.1.0.254").U32(RTA_OIF, 2);
  d.Message(RTM_NEWROUTE, Route(16)).Address(RTA_DST, "10.4.9.9").U32(RTA_OIF, 3).U32(RTA_PRIORITY, 4294967295u);
  d.Message(RTM_NEWROUTE, Route(24, RT_TABLE_LOCAL)).Address(RTA_DST, "10.9.0.0").U32(RTA_OIF, 2);
  d.Message(RTM_NEWROUTE, Route(24, 0)).U32(RTA_TABLE, 100).Address(RTA_DST, "10.9.1.0").U32(RTA_OIF, 2);
  d.Message(RTM_NEWROUTE, Route(32, RT_TABLE_MAIN, RTM_F_CLONED)).Address(RTA_DST, "10.9.2.1").U32(RTA_OIF, 2);
  d.Message(RTM_NEWROUTE, Route(24)).Address(RTA_DST, "10.5.0.0");  // unreachable: no interface
  const std::vector<std::uint8_t> hops = TwoHops();
  d.Message(RTM_NEWROUTE, Route(16)).Address(RTA_DST, "10.8.0.0").Attribute(RTA_MULTIPATH, hops.data(), hops.size());
  d.Done();
  std::vector<RouteRow> rows;
  ASSERT_EQ(DecodeRouteMessages(d.Bytes().data(), d.Bytes().size(), rows), DumpState::kDone);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].next_hop, 0x0A0100FEu);
  EXPECT_EQ(rows[0].mask, 0u);
  EXPECT_EQ(rows[1].destination, 0x0A040000u);  // host bits dropped
  EXPECT_EQ(rows[1].mask, 0xFFFF0000u);
  EXPECT_EQ(rows[1].metric, 4294967295u);
  EXPECT_EQ(rows[2].interface_index, 0);
  EXPECT_EQ(rows[3].interface_index, 2);
  EXPECT_EQ(rows[3].next_hop, 0x0A0100FEu);
  EXPECT_EQ(rows[4].interface_index, 3);
  EXPECT_EQ(rows[4].next_hop, 0u);

  // Routes without an interface or without an address on it are left out
  // before counting; the rest sorted; the first address of an interface counts.
  const std::vector<RouteLine> lines = RouteLines(rows, {{3, 0x0A020001u}, {2, 0x0A010001u}, {2, 0x0A010007u}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].route.destination, 0u);
  EXPECT_EQ(lines[0].interface_address, 0x0A010001u);
  EXPECT_EQ(lines[1].route.destination, 0x0A040000u);
  EXPECT_EQ(lines[2].route.next_hop, 0u);
  EXPECT_EQ(lines[3].route.next_hop, 0x0A0100FEu);
  EXPECT_TRUE(RouteLines(rows, {{9, 1}}).empty());
}

TEST(NetlinkDecoder, AddressesInTheOrderReceived) {
  Datagram d;
  ifaddrmsg a{AF_INET, 24, 0, 0, 2};
  ifaddrmsg v6{AF_INET6, 64, 0, 0, 2};
  ifaddrmsg b{AF_INET, 32, 0, 0, 5};
  d.Message(RTM_NEWADDR, a).Address(IFA_ADDRESS, "10.1.0.1").Address(IFA_LOCAL, "10.1.0.1");
  d.Message(RTM_NEWADDR, v6).Attribute(IFA_ADDRESS, "0123456789abcdef", 16);
  d.Message(RTM_NEWADDR, b).Address(IFA_ADDRESS, "10.5.5.5");  // without IFA_LOCAL
  std::vector<InterfaceAddress> rows;
  // No NLMSG_DONE was appended, so the dump is expected to go on. The IPv6 message adds no row,
  // and the last message falls back to IFA_ADDRESS.
  EXPECT_EQ(DecodeAddressMessages(d.Bytes().data(), d.Bytes().size(), rows), DumpState::kMore);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].interface_index, 2);
  EXPECT_EQ(rows[0].address, 0x0A010001u);
  EXPECT_EQ(rows[1].address, 0x0A050505u);
}

// Lengths that point past the datagram, or are too small, end the dump with
// an error; nothing is read outside the buffer (ASan watches).
TEST(NetlinkDecoder, MalformedLengthsAreErrors) {
  Datagram good;
  good.Message(RTM_NEWROUTE, Route(16)).Address(RTA_DST, "10.4.0.0").U32(RTA_OIF, 3);
  const std::vector<std::uint8_t> base = good.Bytes();
  // A 16-byte nlmsghdr plus a 12-byte rtmsg puts RTA_DST at offset 28; the whole datagram is 44
  // bytes.
  const std::size_t first_attribute = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    std::size_t width;
  };
  // Each case overwrites nlmsg_len (4 bytes at 0) or rta_len (2 bytes at 28). 4096 exceeds 44
  // bytes, 8 is below the 16-byte header, 200 exceeds the 16 bytes left, 2 is below the 4-byte
  // rtattr, and 20 leaves no room for the 12-byte rtmsg.
  const Case cases[] = {
      {"message longer than the datagram", 0, 4096, 4},
      {"message shorter than its header", 0, 8, 4},
      {"attribute longer than its message", first_attribute, 200, 2},
      {"attribute shorter than its header", first_attribute, 2, 2},
      {"message too short for rtmsg", 0, NLMSG_HDRLEN + 4, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = base;
    std::memcpy(bytes.data() + c.offset, &c.value, c.width);
    std::vector<RouteRow> rows;
    EXPECT_EQ(DecodeRouteMessages(bytes.data(), bytes.size(), rows), DumpState::kError) << c.what;
  }
  std::vector<RouteRow> rows;
  // Every prefix of the valid datagram, empty included. The result goes unchecked: the decoder
  // must only stay within the given size. rows just collects.
  for (std::size_t cut = 0; cut < base.size(); ++cut) {
    std::vector<std::uint8_t> part(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(cut));
    DecodeRouteMessages(part.data(), part.size(), rows);
  }
  // An NLMSG_ERROR message ends the dump with kError even with its error field zeroed.
  Datagram error;
  nlmsgerr e{};
  error.Message(NLMSG_ERROR, e);
  EXPECT_EQ(DecodeRouteMessages(error.Bytes().data(), error.Bytes().size(), rows), DumpState::kError);
}

}  // namespace
}  // namespace fnk::sa
