// GetNetNameByIP and GetIP4FromIP6 in a network namespace with its own hosts
// file and resolv.conf, against the tests' DNS server on its loopback, and
// against getent in the same namespace.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fnk/testenv/fixture_skip.hpp"
#include "netns.hpp"
#include "test_server.hpp"

namespace fnk::tools::testing {
namespace {

using fnk::testenv::Netns;

// Checks the host's netname and ip4from6 lookups inside a fresh network namespace. Its resolver
// reads a private hosts file and asks a test DNS server on the namespace's loopback. SetUp writes
// kTable (plus 250 A records for many.test) and kHosts, creates the namespace, gives it a bridge
// address and starts the server. TearDown stops the server before removing the namespace. Run
// executes a chain of steps in one host process and parses each output line into an Answer.
// Queries reads the server's log, so tests can check which queries were sent.
constexpr char kTable[] =
    "host6.test  AAAA fd00::5\n"
    "fd00::5     PTR  host6.test\n"
    "host6.test  A    10.0.0.5\n"
    "host6.test  A    192.168.1.5\n"
    "10.0.0.5    PTR  host4.test\n"
    "fd00::6     PTR  noaddr.test\n"
    "10.0.0.9    PTR  slow.test delay=10000\n"
    "10.0.0.10   PTR  late.test delay=500\n"
    "fd00::8     PTR  many.test\n";

constexpr char kHosts[] = "127.0.0.1 localhost\n10.0.0.8 filehost.test\n";

struct Answer {
  std::string text;
  // Stays -1 when the output line has no tab and so carries no time.
  long ms = -1;
};

class LookupsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = fnk::testenv::NamespaceSkipReason(); !why.empty()) FNK_FIXTURE_UNAVAILABLE(why);
    char folder[] = "/tmp/fnk-lookups-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    folder_ = folder;
    std::ofstream table(folder_ + "/table");
    table << kTable;
    for (int i = 1; i <= 250; ++i) table << "many.test A 10.100.100." << i << "\n";
    table.close();
    std::ofstream(folder_ + "/hosts") << kHosts;
    ns_ = std::make_unique<Netns>("lookups", std::vector<std::string>{"--hosts", folder_ + "/hosts"});
    ASSERT_TRUE(ns_->Ok());
    // An IPv4 address besides loopback, so that getent's address-configured test passes.
    ASSERT_EQ(ns_->Exec({"/usr/sbin/ip", "link", "add", "br0", "type", "bridge"}).exit_code, 0);
    ASSERT_EQ(ns_->Exec({"/usr/sbin/ip", "addr", "add", "10.0.0.2/24", "dev", "br0"}).exit_code, 0);
    dns_ = std::make_unique<fnk::testenv::TestServer>(
        ns_->Name(), std::vector<std::string>{"/usr/bin/python3", fnk::testenv::Script("dns_server.py"), "--table",
                                              folder_ + "/table", "--address", "127.0.0.1", "--port", "53", "--log",
                                              folder_ + "/queries"},
        20000);
    ASSERT_TRUE(dns_->Ready()) << dns_->Output();
  }
  void TearDown() override {
    // The server is stopped before the namespace it runs in goes away.
    dns_.reset();
    ns_.reset();
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }

  // The host's answers, one per lookup step; the resolver waits up to 15 s.
  std::vector<Answer> Run(const std::vector<std::string>& steps) {
    std::vector<std::string> command{"/usr/bin/env", "RES_OPTIONS=timeout:15 attempts:1", NETWORK_HOST};
    command.insert(command.end(), steps.begin(), steps.end());
    auto run = ns_->Exec(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<Answer> answers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      std::size_t tab = line.find('\t');
      // The text before the tab is the answer and the number after it is the milliseconds; a line
      // with no tab keeps the whole line as its text.
      answers.push_back({line.substr(0, tab), tab == std::string::npos ? -1 : std::atol(line.c_str() + tab + 1)});
    }
    return answers;
  }

  // The first name that getent prints for an address in the namespace.
  std::string GetentName(const std::string& address) {
    auto run = ns_->Exec({"/usr/bin/getent", "hosts", address});
    std::istringstream words(run.out);
    std::string ip, name;
    // getent prints the address first and then the canonical name.
    words >> ip >> name;
    return name;
  }

  std::string Queries() {
    std::ifstream in(folder_ + "/queries");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string folder_;
  std::unique_ptr<Netns> ns_;
  std::unique_ptr<fnk::testenv::TestServer> dns_;
};

TEST_F(LookupsNetns, AnswersEqualGetentAndBadInputSendsNoQuery) {
  struct Case {
    const char* step;
    const char* input;
    const char* expected;
  } cases[] = {
      {"netname", "10.0.0.5", "host4.test"},      {"netname", "fd00::5", "host6.test"},
      {"netname", "10.0.0.8", "filehost.test"},   {"netname", "10.0.0.77", ""},
      {"netname", "::ffff:10.0.0.1", ""},         {"netname", "255.255.255.255", ""},
      {"netname", "not an address", ""},          {"ip4from6", "fd00::5", "{10.0.0.5}{192.168.1.5}"},
      {"ip4from6", "fd00::6", ""},                {"ip4from6", "::ffff:10.0.0.1", ""},
      {"ip4from6", "255.255.255.255", ""},        {"ip4from6", "fd00::77", ""},
  };
  // The empty answers cover an address with no PTR record, an IPv4-mapped IPv6 address, the
  // broadcast address, text that is no address, a PTR name with no A record and an unknown IPv6
  // address.
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    if (!steps.empty()) steps.push_back("--");
    steps.insert(steps.end(), {c.step, c.input});
  }
  auto answers = Run(steps);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].text, cases[i].expected) << cases[i].step << " " << cases[i].input;
  }
  for (const char* address : {"10.0.0.5", "fd00::5", "10.0.0.8"}) {
    EXPECT_EQ(GetentName(address), Run({"netname", address}).at(0).text) << address;
  }
  auto run = ns_->Exec({"/usr/bin/getent", "ahostsv4", "host6.test"});
  EXPECT_NE(run.out.find("10.0.0.5"), std::string::npos);
  EXPECT_NE(run.out.find("192.168.1.5"), std::string::npos);

  // 250 addresses (4,000 characters) end after the last whole one that fits.
  std::string many = Run({"ip4from6", "fd00::8"}).at(0).text;
  EXPECT_LE(many.size(), 2599u);
  EXPECT_GT(many.size(), 2580u);
  EXPECT_EQ(many.rfind("{10.100.100.1}", 0), 0u) << many;
  EXPECT_EQ(many.back(), '}');

  std::string queries = Queries();
  EXPECT_NE(queries.find("5.0.0.10.in-addr.arpa"), std::string::npos) << queries;
  EXPECT_EQ(queries.find("255.255.255.255"), std::string::npos) << queries;
  EXPECT_EQ(queries.find("1.0.0.10.in-addr.arpa"), std::string::npos) << queries;
  EXPECT_EQ(queries.find("f.f.f.f"), std::string::npos) << queries;
}

TEST_F(LookupsNetns, SlowLookupsGiveUpAndTheirLateAnswersNeverShow) {
  std::vector<std::string> steps{"netname", "10.0.0.10", "--", "netname", "10.0.0.5", "--", "sleep", "700",
                                 "--",      "netname",   "10.0.0.5"};
  for (int i = 0; i < 17; ++i) steps.insert(steps.end(), {"--", "netname", "10.0.0.9"});
  steps.insert(steps.end(), {"--", "netname", "10.0.0.5"});
  auto answers = Run(steps);
  ASSERT_EQ(answers.size(), 21u);
  // The late name: given up within 300 ms; later calls get their own answers.
  EXPECT_EQ(answers[0].text, "");
  EXPECT_LT(answers[0].ms, 300);
  EXPECT_EQ(answers[1].text, "host4.test");
  EXPECT_EQ(answers[2].text, "host4.test");  // after the late answer has arrived
  // The slow name: sixteen abandoned lookups, each given up within 300 ms.
  for (int i = 3; i < 19; ++i) {
    EXPECT_EQ(answers[i].text, "") << i;
    EXPECT_GE(answers[i].ms, 200) << i;
    EXPECT_LT(answers[i].ms, 300) << i;
  }
  // The seventeenth, and any lookup while sixteen wait: "" at once.
  EXPECT_EQ(answers[19].text, "");
  EXPECT_LT(answers[19].ms, 50);
  // While sixteen slow lookups still wait on their long delay, even a name the server knows gets
  // "" at once.
  EXPECT_EQ(answers[20].text, "");
  EXPECT_LT(answers[20].ms, 50);
}

}  // namespace
}  // namespace fnk::tools::testing
