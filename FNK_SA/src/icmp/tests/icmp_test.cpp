/*
 * Unit tests decode hand-built ICMP packets and check the echo request checksum. Loopback tests
 * run in a private network namespace of the test process and exercise SingleHostPing and RangePing
 * end to end. They skip when the namespace or an ICMP socket cannot be had.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "fnk/testenv/fixture_skip.hpp"
#include "host_name.hpp"
#include "spine/ipv4_text.hpp"
#include "icmp_packet.hpp"
#include "icmp_socket.hpp"
#include "range_ping.hpp"
#include "single_host_ping.hpp"

namespace fnk::sa {
namespace {

// Builds a byte string from int values; each value is cut to one char.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The IP header put in front of packets parsed with with_ip set.
const std::string kIpHeader = Bytes({0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1});
const std::string kQuotedHeader = Bytes({0x45, 0, 0, 28, 0, 0, 0, 0, 1, 1, 0, 0, 10, 0, 0, 1, 10, 9, 8, 7});

bool Parse(const std::string& bytes, bool with_ip, IcmpPacket& out) {
  return ParseIcmpPacket(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), with_ip, out);
}

TEST(IcmpPacket, Decoding) {
  // The id 0x1234 and sequence 7 in this reply are the values the assertions below check.
  const std::string reply = Bytes({0, 0, 0, 0, 0x12, 0x34, 0, 7}) + "Get echo";
  const std::string unreachable = Bytes({3, 1, 0, 0, 0, 0, 0, 0}) + kQuotedHeader + Bytes({8, 0, 0, 0, 0x12, 0x34, 0, 9});
  struct Case {
    const char* name;
    std::string bytes;
    bool with_ip;
    bool ok;
    IcmpPacket::Kind kind;
    int sequence;
  } cases[] = {
      {"echo reply", reply, false, true, IcmpPacket::Kind::kEchoReply, 7},
      {"echo reply after IP header", kIpHeader + reply, true, true, IcmpPacket::Kind::kEchoReply, 7},
      {"unreachable quoting our request", kIpHeader + unreachable, true, true, IcmpPacket::Kind::kError, 9},
      {"truncated reply", reply.substr(0, 7), false, false, {}, 0},
      {"header length past the end", Bytes({0x4F, 0, 0, 0}) + std::string(20, '\0'), true, false, {}, 0},
      {"not ICMP", Bytes({0x45, 0, 0, 28, 0, 0, 0, 0, 64, 6, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}) + reply, true, false, {}, 0},
      {"error quoting something else", kIpHeader + unreachable.substr(0, 28) + Bytes({0, 0, 0, 0, 0, 0, 0, 0}), true,
       false, {}, 0},
      {"error cut inside the quote", kIpHeader + unreachable.substr(0, 30), true, false, {}, 0},
      {"echo request", Bytes({8, 0, 0, 0, 0, 1, 0, 1}), false, false, {}, 0},
  };
  // Cases expected to fail stop after the parse result; only accepted packets have their fields
  // checked.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    IcmpPacket packet;
    ASSERT_EQ(Parse(k.bytes, k.with_ip, packet), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(packet.kind, k.kind);
    EXPECT_EQ(packet.sequence, k.sequence);
    EXPECT_EQ(packet.id, 0x1234);
    if (k.kind == IcmpPacket::Kind::kError) {
      EXPECT_EQ(FormatIPv4(ntohl(packet.quoted_destination)), "10.9.8.7");
    }
  }
}

TEST(IcmpPacket, EchoRequestChecksum) {
  std::string p = MakeEchoRequest(0x1234, 5, "Get echo");
  std::uint32_t sum = 0;
  // Sums big-endian 16-bit words; the 8-byte header plus the 8-byte "Get echo" is even, so p[i +
  // 1] stays in range.
  for (std::size_t i = 0; i < p.size(); i += 2) {
    sum += static_cast<std::uint8_t>(p[i]) << 8 | static_cast<std::uint8_t>(p[i + 1]);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
}

bool HaveIcmp() {
  IcmpSocket s;
  return s.Open(false);
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the directory's own
// descriptor, so only differences between two counts mean anything.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// A network namespace of this process with only loopback up: reverse lookups
// of loopback addresses fail at once instead of leaving the machine.
bool EnterPrivateNetwork() {
  // A new network namespace starts with loopback down.
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  // Reads the current flags first so that setting IFF_UP keeps the others.
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

TEST(SingleHostPing, Loopback) {
  if (!EnterPrivateNetwork()) FNK_FIXTURE_UNAVAILABLE("no network namespace: needs root");
  if (!HaveIcmp()) FNK_FIXTURE_UNAVAILABLE("no ICMP socket: needs root or ping_group_range");
  EXPECT_EQ(SingleHostPing::Run("127.0.0.1"), "localhost");
  // A trailing blank and the shortened form "127.1" are both rejected by the address parser.
  EXPECT_EQ(SingleHostPing::Run("127.0.0.1 "), "");
  EXPECT_EQ(SingleHostPing::Run("127.1"), "");
  const int before = OpenDescriptors();
  // Mixes parse failures with real pings so that a leak on either path shows up as a changed
  // count.
  for (int i = 0; i < 1000; ++i) SingleHostPing::Run(i % 2 ? "127.0.0.1" : "bad");
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(RangePing, LoopbackAnswersInOrderAndOnlyThe64First) {
  if (!EnterPrivateNetwork()) FNK_FIXTURE_UNAVAILABLE("no network namespace: needs root");
  if (!HaveIcmp()) FNK_FIXTURE_UNAVAILABLE("no ICMP socket: needs root or ping_group_range");
  std::uint32_t start = 0, end = 0;
  // From 250 to 255 are 6 addresses and from 1.0 to 1.4 are 5 more: 11 answers, with indexes 0 to
  // 10 in address order.
  ASSERT_TRUE(ParseIPv4("127.0.0.250", start));
  ASSERT_TRUE(ParseIPv4("127.0.1.4", end));
  std::vector<PingReplyEntry> entries;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(RangePing::Run(start, end, entries));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
  ASSERT_EQ(entries.size(), 11u);
  EXPECT_EQ(entries.front().address, "127.0.0.250");
  EXPECT_EQ(entries.back().address, "127.0.1.4");
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].index, static_cast<int>(i));

  ASSERT_TRUE(ParseIPv4("127.0.3.0", end));
  ASSERT_TRUE(RangePing::Run(start, end, entries));
  EXPECT_EQ(entries.size(), 64u);
  // With the bounds swapped there are no requests; Run still succeeds and empties the vector it
  // was given.
  ASSERT_TRUE(RangePing::Run(end, start, entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace fnk::sa
