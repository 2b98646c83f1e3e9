// GetIPRouteTable in a network namespace with routes of every kind, against
// what `ip -j route` and `ip -j addr` say there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnk/testenv/fixture_skip.hpp"
#include "netns.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

using testenv::Netns;

class RoutesInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testenv::NamespaceSkipReason(); !why.empty()) FNK_FIXTURE_UNAVAILABLE(why);
  }

  // Callers give only the ip arguments, and the binary path is put in front. The failure message
  // names the first two arguments (for example "route add") and stderr. An ASSERT in a void helper
  // returns only from the helper, so the test goes on after a failed command.
  static void Ip(const Netns& ns, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    const auto r = ns.Exec(args);
    ASSERT_EQ(r.exit_code, 0) << args[1] << " " << args[2] << ": " << r.err;
  }

  // A veth pair whose other end stays without addresses.
  static void AddLink(const Netns& ns, const std::string& name) {
    // The peer is named after the link with "p" added, so "d0" gets "d0p". The peer is set up
    // before the link itself.
    Ip(ns, {"link", "add", name, "type", "veth", "peer", "name", name + "p"});
    Ip(ns, {"link", "set", name + "p", "up"});
    Ip(ns, {"link", "set", name, "up"});
  }

  // Runs the host program inside the namespace with TMPDIR set to the test folder. The program
  // must print the path of the file it wrote. EXPECT rather than ASSERT lets the file still be
  // read and compared when the printed path is wrong.
  static std::string RouteFile(const Netns& ns, const std::string& tmpdir) {
    const auto r = ns.Exec({"/usr/bin/env", "TMPDIR=" + tmpdir, FNK_SA_HOST, FNK_SA_LIBRARY, "routes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, tmpdir + "/FNK3.TMP/RT2.TMP\n");
    return testing::ReadFile(tmpdir + "/FNK3.TMP/RT2.TMP");
  }

  // The Python script runs in the same namespace, so it sees the same routes and addresses. Its
  // stdout is the exact text the library's file must equal.
  static std::string Expected(const Netns& ns) {
    const auto r = ns.Exec({"/usr/bin/python3", EXPECTED_ROUTES});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

TEST_F(RoutesInNamespace, EveryKindOfRouteAsIpRouteShowsIt) {
  Netns ns("routes");
  ASSERT_TRUE(ns.Ok());
  for (const std::string link : {"d0", "d1", "d2"}) AddLink(ns, link);
  Ip(ns, {"addr", "add", "10.1.0.1/24", "dev", "d0"});
  Ip(ns, {"addr", "add", "10.1.0.7/24", "dev", "d0"});
  Ip(ns, {"addr", "add", "10.2.0.1/24", "dev", "d1"});
  Ip(ns, {"addr", "add", "fd00::1/64", "dev", "d2", "nodad"});  // d2: no IPv4
  const std::vector<std::vector<std::string>> routes = {
      {"route", "add", "default", "via", "10.1.0.254"},
      {"route", "add", "10.3.3.3", "via", "10.2.0.254"},
      {"route", "add", "10.4.0.0/16", "via", "10.1.0.254", "metric", "4294967295"},
      {"route", "add", "unreachable", "10.5.0.0/16"},
      {"route", "add", "prohibit", "10.6.0.0/16"},
      {"route", "add", "blackhole", "10.7.0.0/16"},
      {"route", "add", "10.8.0.0/16", "nexthop", "via", "10.1.0.254", "dev", "d0", "nexthop", "via", "10.2.0.254",
       "dev", "d1"},
      {"route", "add", "10.9.0.0/16", "dev", "d2"},
      {"route", "add", "10.10.0.0/16", "dev", "d1", "scope", "link"},
      {"route", "add", "10.4.0.0/16", "via", "10.2.0.254", "metric", "7"},
      {"route", "add", "10.11.0.0/16", "via", "10.1.0.254", "table", "100"},
  };
  // A failed add is reported, but the loop keeps adding the rest.
  for (const auto& route : routes) Ip(ns, route);

  testing::TestFolder folder;
  const std::string file = RouteFile(ns, folder.Path());
  const std::string expected = Expected(ns);
  EXPECT_EQ(file, expected);
  // What the table must hold, so that an empty expectation cannot pass.
  EXPECT_NE(expected.find("{{Number of lines=9}}\r\n"), std::string::npos) << expected;
  for (const char* line : {"{{0.0.0.0}}{{0.0.0.0}}{{10.1.0.254}}{{10.1.0.1}}{{0}}",
                           "{{10.3.3.3}}{{255.255.255.255}}{{10.2.0.254}}{{10.2.0.1}}{{0}}",
                           "{{10.4.0.0}}{{255.255.0.0}}{{10.1.0.254}}{{10.1.0.1}}{{-1}}",
                           "{{10.8.0.0}}{{255.255.0.0}}{{10.1.0.254}}{{10.1.0.1}}{{0}}",
                           "{{10.8.0.0}}{{255.255.0.0}}{{10.2.0.254}}{{10.2.0.1}}{{0}}",
                           "{{10.10.0.0}}{{255.255.0.0}}{{0.0.0.0}}{{10.2.0.1}}{{0}}"}) {
    EXPECT_NE(file.find(std::string(line) + "\r\n"), std::string::npos) << line;
  }
  // A plain substring search, so these prefixes must not appear anywhere in the file.
  for (const char* absent : {"10.5.0.0", "10.6.0.0", "10.7.0.0", "10.9.0.0", "10.11.0.0"}) {
    EXPECT_EQ(file.find(absent), std::string::npos) << absent;
  }
}

TEST_F(RoutesInNamespace, ManyRoutesAndOnlyLoopback) {
  Netns ns("routes-many");
  ASSERT_TRUE(ns.Ok());
  testing::TestFolder folder;
  // With only loopback, the file holds just the header with a count of 0.
  EXPECT_EQ(RouteFile(ns, folder.Path()), "{{Number of lines=0}}\r\n");

  AddLink(ns, "d0");
  Ip(ns, {"addr", "add", "10.1.0.1/16", "dev", "d0"});
  std::string batch;
  for (int i = 0; i < 3000; ++i) {
    batch += "route add 172." + std::to_string(16 + i / 256) + "." + std::to_string(i % 256) + ".0/24 via 10.1.0.254 metric " +
             std::to_string(3000 - i) + "\n";
  }
  const std::string batch_file = folder.Path() + "/batch";
  testing::WriteFile(batch_file, batch);
  // ip -batch reads one command per line from the file, so 3000 routes take one process.
  Ip(ns, {"-batch", batch_file});
  const std::string file = RouteFile(ns, folder.Path());
  EXPECT_EQ(file, Expected(ns));
  EXPECT_EQ(file.rfind("{{Number of lines=3001}}\r\n", 0), 0u);
}

}  // namespace
}  // namespace fnk::sa
