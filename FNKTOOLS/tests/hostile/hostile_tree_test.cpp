// The directory exports through the C interface (a host process) against a
// fake LDAP server that closes mid-answer, forests of many domains, chains
// of trustParents and crossRefs without end, and a DNS server that never
// answers: every export answers a status, the host lives (SIGPIPE keeps its
// default action there), and the call's deadline holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "hostile_host.hpp"
#include "loopback_dns.hpp"

namespace fnk::tools {
namespace {

using testing::FakeLdapServer;
using testing::HostRun;
using testing::kDeadlineMs;
using testing::kTimeoutMs;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::TempFolder;
using testing::UnderAddressSanitizer;

// The status field of a result text ("" when it has none).
std::string StatusOf(const std::string& text) { return Parse(text).status; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One entry, then the server closes: the next request the library writes on
// that connection (the parent lookup of a 64 KiB name, an abandon, the
// unbind) meets a closed socket.
TEST(HostileTree, AServerThatClosesMidAnswerNeverKillsTheHost) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--mode", "close-after-entry"});
  ASSERT_TRUE(server.Ready());
  struct Case {
    std::vector<std::string> step;
    const char* answer;  // the status, or the whole answer of the worker
  } cases[] = {
      {{"structure-from", "fake.test"}, "12"},
      {{"structure"}, "12"},
      {{"users-from", "fake.test", "DC=fake,DC=test", "0"}, "12"},
      {{"computers-from", "fake.test", "DC=fake,DC=test", "0"}, "12"},
      {{"domains"}, "16"},
      {{"user-list", "fake.test"}, "12"},
      {{"users-property", "{{child}}", "fake.test", "0"}, "20"},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    HostRun host(temp, server, server.LdapsUri());
    auto results = host.Run({c.step});
    ASSERT_EQ(host.Last().exit_code, 0) << c.step[0] << ": the host did not live";
    ASSERT_EQ(results.size(), 1u) << c.step[0];
    EXPECT_EQ(StatusOf(results[0]), c.answer) << c.step[0] << ": " << results[0].substr(0, 200);
  }
  TempFolder temp;
  HostRun host(temp, server, server.LdapsUri());
  auto results = host.Run({{"start", "fake.test"}, {"wait", "last"}});
  ASSERT_EQ(host.Last().exit_code, 0) << "worker: the host did not live";
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].rfind("{{{{12}}", 0), 0u) << results[1].substr(0, 200);
}

// 21 domains of which only the default one has a controller, and a DNS
// server that never answers: the list (and the legacy property export that
// walks it) ends within the deadline and one wait, the rows not reached
// without a NetBIOS name.
TEST(HostileTree, ManyDomainsAndASilentDnsServerKeepTheDeadline) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--mode", "forest", "--domains", "21"});
  ASSERT_TRUE(server.Ready());
  const std::string table = state.Path() + "/dns-table";
  {
    std::ofstream out(table);
    for (int i = 1; i <= 20; ++i) out << "_ldap._tcp.dc._msdcs.d" << i << ".fake.test DROP\n";
  }
  testenv::LoopbackDns dns(table);
  ASSERT_TRUE(dns.Ready()) << dns.Output();
  const double bound = (kDeadlineMs + kTimeoutMs) / 1000.0 + 2.5;  // start-up and TLS on a busy machine
  struct Case {
    std::vector<std::string> step;
    const char* status;
  } cases[] = {{{"domains"}, "0"}, {{"users-property", "{{user0}}", "fake.test", "0"}, ""}};
  for (const Case& c : cases) {
    TempFolder temp;
    HostRun host(temp, server, server.LdapsUri());
    host.Set("FNKTOOLS_DNS_SERVER", dns.Address());
    auto results = host.Run({c.step});
    ASSERT_EQ(results.size(), 1u) << c.step[0];
    EXPECT_LT(host.Last().seconds, bound) << c.step[0];
    const Result r = Parse(results[0]);
    EXPECT_FALSE(r.status.empty()) << c.step[0] << ": " << results[0];
    if (*c.status) {
      EXPECT_EQ(r.status, c.status) << c.step[0];
    }
    if (c.step[0] != "domains") continue;
    const std::vector<std::string> lines = Lines(ReadFile(r.path));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "{{1}}{{-1}}{{fake.test}}{{DC=fake,DC=test}}{{FAKE}}{{fake.test}}\r");
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("}}{{}}{{d"), std::string::npos) << "no controller, no NetBIOS name: " << lines[i];
    }
  }
}

// trustParents chained as long as a tree may be are walked on a small stack;
// longer chains and crossRefs without end answer 16 once the bound of
// domains is passed, within the deadline, in an address space with 64 MiB
// to spare.
TEST(HostileTree, ChainsOfTrustParentsAndCrossRefsWithoutEnd) {
  struct Case {
    std::vector<std::string> options;
    const char* status;
    unsigned long rows;
  } cases[] = {
      {{"--mode", "chain", "--domains", "10000"}, "0", 10000},
      {{"--mode", "chain", "--domains", "60000"}, "16", 0},
      {{"--mode", "endless-crossrefs"}, "16", 0},
  };
  for (const Case& c : cases) {
    TempFolder state;
    FakeLdapServer server(state.Path(), c.options);
    ASSERT_TRUE(server.Ready());
    TempFolder temp;
    HostRun host(temp, server, server.LdapsUri());
    host.Set("FNKTOOLS_DNS_SERVER", "none");  // no other domain's controller is looked for
    // 10,000 rows from the server (Python, TLS) take their time under a sanitizer.
    host.Set("FNKTOOLS_TIMEOUT_MS", "10000");
    host.Set("FNKTOOLS_DEADLINE_MS", "30000");
    std::vector<std::vector<std::string>> steps;
    if (!UnderAddressSanitizer()) steps.push_back({"limit-as-extra", "64"});
    steps.push_back({"limit-stack", UnderAddressSanitizer() ? "1024" : "256"});
    steps.push_back({"domains"});
    auto results = host.Run(steps);
    ASSERT_EQ(host.Last().exit_code, 0) << c.options[1] << ": the host did not live";
    ASSERT_EQ(results.size(), 1u) << c.options[1];
    const Result r = Parse(results[0]);
    EXPECT_EQ(r.status, c.status) << c.options[1];
    EXPECT_EQ(r.count, c.rows) << c.options[1];
    EXPECT_LT(host.Last().seconds, 30.0 + 2.5) << c.options[1];
    const std::vector<std::string> lines = Lines(ReadFile(r.path));
    ASSERT_EQ(lines.size(), c.rows);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string head = "{{" + std::to_string(i + 1) + "}}{{" + (i == 0 ? "-1" : std::to_string(i)) + "}}";
      ASSERT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    }
  }
}

// Containers without end, each named by 64 KiB: the scan holds at most
// FNKTOOLS_SCAN_MAX_BYTES (8 MiB here, in an address space with 64 MiB to
// spare), answers 12 and writes the nodes it held, on the caller's thread
// and on a worker.
TEST(HostileTree, EndlessContainersStayWithinTheScanBound) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--mode", "endless-containers", "--name-bytes", "65536"});
  ASSERT_TRUE(server.Ready());
  struct Case {
    std::vector<std::vector<std::string>> steps;
    const char* answer;
  } cases[] = {{{{"structure-from", "fake.test"}}, "{{12}}"},
               {{{"start", "fake.test"}, {"wait", "last"}}, "{{{{12}}"}};
  for (const Case& c : cases) {
    TempFolder temp;
    HostRun host(temp, server, server.LdapsUri());
    host.Set("FNKTOOLS_SCAN_MAX_BYTES", std::to_string(8 << 20));
    host.Set("FNKTOOLS_TIMEOUT_MS", "10000");  // a loaded machine's fake server may take over 1 s to answer
    host.Set("FNKTOOLS_DEADLINE_MS", "60000");  // the bound ends the scan, not the deadline
    std::vector<std::vector<std::string>> steps;
    if (!UnderAddressSanitizer()) steps.push_back({"limit-as-extra", "64"});
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    auto results = host.Run(steps);
    ASSERT_EQ(host.Last().exit_code, 0) << c.steps[0][0] << ": the host did not live";
    ASSERT_EQ(results.size(), c.steps.size()) << host.Last().out.substr(0, 300);
    const std::string& answer = results.back();
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer.substr(0, 300);
    const Result r = Parse(answer.rfind("{{{{", 0) == 0 ? answer.substr(2, answer.size() - 4) : answer);
    // Each node holds two 64 KiB texts (its name and its distinguished name).
    EXPECT_GE(r.count, 50u);
    EXPECT_LE(r.count, (8u << 20) / (2 * 65536));
    EXPECT_EQ(Lines(ReadFile(r.path)).size(), r.count);
  }
}

}  // namespace
}  // namespace fnk::tools
