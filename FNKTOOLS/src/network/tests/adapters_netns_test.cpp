// GetIpAddrs in a network namespace with software interfaces (bridges without
// ports: this kernel may lack the dummy driver), against the text
// built from "ip -j -4 addr" in the same namespace.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "fnk/testenv/fixture_skip.hpp"
#include "netns.hpp"

namespace fnk::tools::testing {
namespace {

using fnk::testenv::Netns;

// The expected answer from ip's own view of the namespace.
constexpr char kExpected[] = R"(
import json, subprocess
out = ""
for link in json.loads(subprocess.check_output(["ip", "-j", "-4", "addr"])):
    if "LOOPBACK" in link.get("flags", []):
        continue
    for a in link.get("addr_info", []):
        if a.get("family") != "inet" or a["local"] == "0.0.0.0":
            continue
        out += "{{IPADDR=%s}}" % a["local"]
        p = a["prefixlen"]
        m = (0xFFFFFFFF << (32 - p)) & 0xFFFFFFFF if p else 0
        if m:
            out += "{{IPMASK=%d.%d.%d.%d}}" % (m >> 24, (m >> 16) & 255, (m >> 8) & 255, m & 255)
if len(out) > 1039:
    out = out[:out.rfind("}}", 0, 1039) + 2]
print(out)
)";

class AdaptersNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = fnk::testenv::NamespaceSkipReason(); !why.empty()) FNK_FIXTURE_UNAVAILABLE(why);
    char folder[] = "/tmp/fnk-adapters-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    folder_ = folder;
  }
  void TearDown() override {
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }

  // Runs "ip -batch" with these lines inside the namespace.
  void Batch(const Netns& ns, const std::string& lines) {
    std::string file = folder_ + "/batch";
    std::ofstream(file) << lines;
    auto run = ns.Exec({"/usr/sbin/ip", "-batch", file});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  static std::string Line(const Netns& ns, const std::vector<std::string>& command) {
    auto run = ns.Exec(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string out = run.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static std::string Answer(const Netns& ns) { return Line(ns, {NETWORK_HOST, "ipaddrs"}); }
  static std::string Expected(const Netns& ns) { return Line(ns, {"/usr/bin/python3", "-c", kExpected}); }

  std::string folder_;
};

TEST_F(AdaptersNetns, AddressesInKernelOrderWithoutLoopback) {
  Netns ns("adapters");
  ASSERT_TRUE(ns.Ok());
  EXPECT_EQ(Answer(ns), "");  // loopback alone
  Batch(ns,
        "link add br0 type bridge\n"
        "link add br1 type bridge\n"
        "link add br2 type bridge\n"
        "link add br3 type bridge\n"
        "addr add 10.1.0.1/24 dev br0\n"
        "addr add 10.1.0.2/24 dev br0\n"
        "addr add 172.16.5.1/16 dev br0\n"
        "addr add 10.3.0.1/0 dev br1\n"
        "addr add 10.4.0.1/8 dev br3\n"
        "link set br0 up\n"
        "link set br1 up\n"
        "link set br2 up\n");  // br2 has no address, br3 stays down
  std::string answer = Answer(ns);
  EXPECT_EQ(answer, Expected(ns));
  // The kernel lists a secondary address (10.1.0.2) after the primaries of its interface.
  EXPECT_EQ(answer,
            "{{IPADDR=10.1.0.1}}{{IPMASK=255.255.255.0}}{{IPADDR=172.16.5.1}}{{IPMASK=255.255.0.0}}"
            "{{IPADDR=10.1.0.2}}{{IPMASK=255.255.255.0}}{{IPADDR=10.3.0.1}}{{IPADDR=10.4.0.1}}{{IPMASK=255.0.0.0}}");
}

TEST_F(AdaptersNetns, ThirtyInterfacesAreCutAtAWholeField) {
  Netns ns("adapters30");
  ASSERT_TRUE(ns.Ok());
  std::string lines;
  for (int i = 0; i < 30; ++i) {
    lines += "link add d" + std::to_string(i) + " type bridge\n";
    lines += "addr add 10.20." + std::to_string(i) + ".1/24 dev d" + std::to_string(i) + "\n";
  }
  Batch(ns, lines);
  std::string answer = Answer(ns);
  EXPECT_EQ(answer, Expected(ns));
  EXPECT_LE(answer.size(), 1039u);
  EXPECT_GT(answer.size(), 1000u);
  EXPECT_EQ(answer.compare(answer.size() - 2, 2, "}}"), 0);
}

}  // namespace
}  // namespace fnk::tools::testing
