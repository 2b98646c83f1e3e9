// The ping exports through dlopen, run by a host program inside a network
// namespace of the test; the hosts live in a second namespace behind a veth pair:
//   10.30.0.0/23  every address answers (a local route)
//   10.31.0.0/24  only .2, .5 and .7 answer, the rest is dropped
//   10.40.0.0/24  unreachable: the hosts' namespace answers with an ICMP error
//   10.99.99.0/24 dropped; a forger on the path may answer for it (echo_forger.py)
// The DNS server of the tests serves the reverse names from 10.20.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "fnk/testenv/fixture_skip.hpp"
#include "netns.hpp"
#include "test_folder.hpp"
#include "test_server.hpp"

namespace {

using fnk::sa::testing::ReadFile;
using fnk::testenv::CommandResult;
using fnk::testenv::Netns;
using fnk::testenv::TestServer;

// Longer than SingleHostPing::kMaxName, so the single-host ping cuts it while the range answers
// keep it whole.
const char kLongName[] = "abcdefghijklmnopqrstuvwxyz0123456789.test";  // 41 characters

// Splits on CR LF; the text must end with CR LF or be empty, otherwise the leftover is reported as
// a failure.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

class PingNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when the machine cannot create namespaces.
    if (std::string why = fnk::testenv::NamespaceSkipReason(); !why.empty()) FNK_FIXTURE_UNAVAILABLE(why);
    test_ = std::make_unique<Netns>("ping", std::vector<std::string>{"--dns", "10.20.0.1"});
    hosts_ = std::make_unique<Netns>("hosts");
    ASSERT_TRUE(test_->Ok() && hosts_->Ok());
    // A veth pair joins the two namespaces: t0 on the test side and h0 on the hosts side.
    Must(Netns::Helper({"veth", test_->Name(), "t0", hosts_->Name(), "h0"}));
    Must(Netns::Helper({"addr", test_->Name(), "t0", "10.20.0.1/24"}));
    Must(Netns::Helper({"addr", hosts_->Name(), "h0", "10.20.0.2/24"}));
    for (const char* net : {"10.30.0.0/23", "10.31.0.0/24", "10.40.0.0/24", "10.99.99.0/24"}) {
      // Every test network is routed to the hosts' namespace through its veth address.
      Ip(*test_, {"route", "add", net, "via", "10.20.0.2"});
    }
    // A local route makes the hosts' namespace answer for every address in the /23 without
    // configuring each one.
    Ip(*hosts_, {"route", "add", "local", "10.30.0.0/23", "dev", "lo"});
    for (const char* a : {"10.31.0.2/32", "10.31.0.5/32", "10.31.0.7/32"}) Ip(*hosts_, {"addr", "add", a, "dev", "lo"});
    Ip(*hosts_, {"route", "add", "blackhole", "10.31.0.0/24"});
    // The unreachable route makes the hosts' namespace answer with an ICMP error from its own
    // address, 10.20.0.2.
    Ip(*hosts_, {"route", "add", "unreachable", "10.40.0.0/24"});
    Ip(*hosts_, {"route", "add", "blackhole", "10.99.99.0/24"});
    // Turning off the ICMP rate limit lets each of up to 255 requests get its reply or error in
    // one burst.
    Must(hosts_->Exec({"/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0"}));

    folder_ = test_folder_.Path();
    std::ofstream table(folder_ + "/dns.table");
    for (int i = 1; i <= 254; ++i) table << "10.30.0." << i << " PTR host-" << i << ".ping.test\n";
    for (int i = 1; i <= 5; ++i) table << "10.30.1." << i << " PTR next-" << i << ".ping.test\n";
    table << "10.31.0.2 PTR two.ping.test\n10.31.0.5 PTR " << kLongName << "\n";
    table.close();
    dns_ = std::make_unique<TestServer>(test_->Name(), std::vector<std::string>{
        "/usr/bin/python3", fnk::testenv::Script("dns_server.py"), "--table", folder_ + "/dns.table",
        "--address", "10.20.0.1"});
    ASSERT_TRUE(dns_->Ready()) << dns_->Output();
    // Root owns the first TMPDIR; tests that run as nobody switch to their own folder.
    UseTempFolder("tmp", 0);
  }

  // The DNS server runs inside the test namespace, so it is stopped before the namespaces are
  // removed.
  void TearDown() override {
    dns_.reset();
    test_.reset();
    hosts_.reset();
  }

  static void Must(const CommandResult& r) { ASSERT_EQ(r.exit_code, 0) << r.out << r.err; }
  static void Ip(const Netns& ns, std::vector<std::string> args) {
    // Runs ip against the given namespace with -n instead of entering it.
    args.insert(args.begin(), {"/usr/sbin/ip", "-n", ns.Name()});
    Must(fnk::testenv::RunCommand(args));
  }

  // A TMPDIR of the host program, owned by uid.
  void UseTempFolder(const std::string& name, uid_t uid) {
    tmp_ = folder_ + "/" + name;
    // Succeeds or fails quietly when the folder already exists; the chown below is what is
    // checked.
    mkdir(tmp_.c_str(), 0700);
    ASSERT_EQ(chown(tmp_.c_str(), uid, uid), 0);
    // nobody must be able to pass through the parent folder to reach its own subfolder.
    if (uid != 0) chmod(folder_.c_str(), 0755);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }

  // Opens ICMP datagram sockets in the test namespace for every group.
  void OpenPingSockets() {
    // A group range that covers every gid lets any user, nobody included, open ICMP datagram
    // sockets in this namespace.
    Must(test_->Exec({"/usr/sbin/sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}));
  }

  // The host program in the test namespace, as root or as nobody.
  CommandResult Host(std::vector<std::string> args, bool unprivileged = false) {
    args.insert(args.begin(), {FNK_SA_PING_HOST, FNK_SA_LIBRARY});
    if (unprivileged) {
      // setpriv drops to uid and gid 65534 with no supplementary groups, so the library cannot
      // open a raw socket.
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return test_->Exec(args);
  }

  // The names getent gives in the test namespace.
  std::map<std::string, std::string> Getent(const std::vector<std::string>& addresses) {
    std::vector<std::string> args = {"/usr/bin/getent", "hosts"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    std::map<std::string, std::string> names;
    std::istringstream in(test_->Exec(args).out);
    std::string address, name, line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      // getent prints the address and then the name; addresses without a name are missing from the
      // map, so a lookup of them yields "", matching the empty brackets of the answer file.
      if (words >> address >> name) names[address] = name;
    }
    return names;
  }

  // Reads the hosts' namespace counter of received echo requests; the difference before and after
  // a run is the number of requests sent.
  long EchoRequestsSeenByHosts() {
    std::istringstream in(hosts_->Exec({"/bin/cat", "/proc/net/snmp"}).out);
    std::string header, values;
    while (std::getline(in, header)) {
      // Counters come in pairs of lines, a header of names and a line of values. The trailing
      // blank in "Icmp: " keeps the IcmpMsg lines out.
      if (header.rfind("Icmp: ", 0) != 0 || !std::getline(in, values)) continue;
      std::istringstream names(header), numbers(values);
      std::string n, v;
      while (names >> n && numbers >> v) {
        if (n == "InEchos") return std::atol(v.c_str());
      }
    }
    // -1 when the counter is missing, which makes any difference test fail.
    return -1;
  }

  // The range export writes its answers here under TMPDIR and returns this path.
  std::string AnswerFile() const { return tmp_ + "/FNK3.TMP/FN2.TMP"; }

  // Checks the answer file: lines "<i>NODENAME=<address>[<name>]" in answer order.
  void ExpectAnswers(const std::string& path, std::size_t count, const std::string& prefix) {
    // The range export's output is the path of the answer file, not the answers themselves.
    ASSERT_EQ(path, AnswerFile());
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), count);
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string head = std::to_string(i) + "NODENAME=";
      // The leading number must equal the line's position, so indexes run from 0 with no gaps.
      ASSERT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
      std::size_t open = lines[i].find('[');
      ASSERT_NE(open, std::string::npos);
      addresses.push_back(lines[i].substr(head.size(), open - head.size()));
      EXPECT_EQ(addresses.back().rfind(prefix, 0), 0u) << lines[i];
    }
    std::map<std::string, std::string> names = Getent(addresses);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Names are checked against what the system resolver gives for each address in the same
      // namespace, not against the table directly.
      EXPECT_EQ(lines[i], std::to_string(i) + "NODENAME=" + addresses[i] + "[" + names[addresses[i]] + "]");
    }
  }

  std::unique_ptr<Netns> test_, hosts_;
  std::unique_ptr<TestServer> dns_;
  fnk::sa::testing::TestFolder test_folder_;
  std::string folder_, tmp_;
};

TEST_F(PingNetwork, WholeSubnetGivesTheFirst64AnswersRawAndPingSockets) {
  // As root the library can use a raw socket; all 254 hosts answer, but only 64 lines are written.
  CommandResult raw = Host({"range", "10.30.0.1", "10.30.0.254"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  ExpectAnswers(raw.out, 64, "10.30.0.");

  OpenPingSockets();
  UseTempFolder("nobody", 65534);
  // The same range as nobody once ping sockets are open.
  CommandResult dgram = Host({"range", "10.30.0.1", "10.30.0.254"}, true);
  ASSERT_EQ(dgram.exit_code, 0) << dgram.err;
  ExpectAnswers(dgram.out, 64, "10.30.0.");
}

TEST_F(PingNetwork, FewAnsweringHostsWithinTheQuietWindow) {
  for (bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "ping socket" : "raw socket");
    if (unprivileged) {
      OpenPingSockets();
      UseTempFolder("nobody", 65534);
    }
    auto start = std::chrono::steady_clock::now();
    CommandResult r = Host({"range", "10.31.0.1", "10.31.0.10"}, unprivileged);
    // An upper bound on the whole run, process start and reverse lookups included, while seven
    // addresses never answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectAnswers(r.out, 3, "10.31.0.");
    std::string text = ReadFile(r.out);
    EXPECT_NE(text.find("NODENAME=10.31.0.7[]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("NODENAME=10.31.0.5[") + kLongName + "]"), std::string::npos) << text;
  }
}

TEST_F(PingNetwork, OneRequestPerAddressAcrossASubnetBoundaryAndAtMost255) {
  const long before = EchoRequestsSeenByHosts();
  CommandResult r = Host({"range", "10.30.0.250", "10.30.1.5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(EchoRequestsSeenByHosts() - before, 12);
  ExpectAnswers(r.out, 12, "10.30.");

  // A range of 512 addresses: only the first 255 are pinged.
  const long before_long = EchoRequestsSeenByHosts();
  r = Host({"range", "10.30.0.0", "10.30.1.255"});
  EXPECT_EQ(EchoRequestsSeenByHosts() - before_long, 255);
  ExpectAnswers(r.out, 64, "10.30.0.");
}

TEST_F(PingNetwork, NoAnswerGivesAnEmptyAnswerFileThatReplacesTheResourceFile) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
  } cases[] = {{"end below start", "10.30.0.9", "10.30.0.8"}, {"nobody answers", "10.31.0.20", "10.31.0.30"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A network-resource pass writes its INI file into the same file first.
    ASSERT_EQ(Host({"resources"}).out, AnswerFile());
    ASSERT_EQ(ReadFile(AnswerFile()).rfind("[NETWORK]\r\n", 0), 0u);
    CommandResult r = Host({"range", k.start, k.end});
    EXPECT_EQ(r.out, AnswerFile());
    // A range with no answers leaves the shared file empty instead of keeping the INI text.
    EXPECT_EQ(ReadFile(AnswerFile()), "");
  }
  CommandResult r = Host({"range", "10.31.0.1", "10.31.0.3"});
  EXPECT_EQ(ReadFile(r.out), "0NODENAME=10.31.0.2[two.ping.test]\r\n");
}

// A host on the path copies id and sequence of the requests to silent
// addresses into replies from its own address 10.31.0.2: none of them is
// taken as an answer, for any slot.
TEST_F(PingNetwork, ForgedRepliesFromAnotherAddressAreNoAnswers) {
  TestServer forger(hosts_->Name(), {"/usr/bin/python3", FNK_SA_ECHO_FORGER, "--interface", "h0", "--source",
                                     "10.31.0.2", "--target", "10.99.99.0/24", "--target", "10.31.0.1/32",
                                     "--target", "10.31.0.3/32"});
  // Skips rather than fails when the forger cannot start in this environment.
  if (!forger.Ready()) FNK_FIXTURE_UNAVAILABLE("the echo forger did not start: " + forger.Output());
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::string expected;
  } cases[] = {
      {"silent addresses only", "10.99.99.1", "10.99.99.3", ""},
      {"the forger's own address among them", "10.31.0.1", "10.31.0.3", "0NODENAME=10.31.0.2[two.ping.test]\r\n"},
  };
  for (bool unprivileged : {false, true}) {
    if (unprivileged) {
      OpenPingSockets();
      UseTempFolder("nobody", 65534);
    }
    // The forged replies do arrive: one host's ping sees a reply from another address.
    EXPECT_EQ(Host({"host", "10.99.99.9"}, unprivileged).out, " ");
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (unprivileged ? ", ping socket" : ", raw socket"));
      CommandResult r = Host({"range", k.start, k.end}, unprivileged);
      ASSERT_EQ(r.out, AnswerFile()) << r.err;
      EXPECT_EQ(ReadFile(AnswerFile()), k.expected);
    }
  }
}

TEST_F(PingNetwork, BadAddressesGiveNothing) {
  // A missing octet, a trailing blank or newline, a leading zero, a name and empty text are each
  // refused as a start, as an end and as a single host.
  for (const char* bad : {"10.30.0", "10.30.0.1 ", "10.30.0.01", "10.30.0.1\n", "host", ""}) {
    EXPECT_EQ(Host({"range", bad, "10.30.0.5"}).out, "") << bad;
    EXPECT_EQ(Host({"range", "10.30.0.1", bad}).out, "") << bad;
    EXPECT_EQ(Host({"host", bad}).out, "") << bad;
  }
}

TEST_F(PingNetwork, SingleHost) {
  struct Case {
    const char* name;
    const char* address;
    std::string expected;
    int min_ms;
    int max_ms;
  } cases[] = {
      {"name cut to 29", "10.31.0.5", std::string(kLongName, 29), 0, 900},
      {"no name: the dotted address", "10.31.0.7", "10.31.0.7", 0, 900},
      {"silent", "10.31.0.9", "", 950, 1600},
      {"behind the router", "10.40.0.5", " ", 0, 900},
  };
  for (bool unprivileged : {false, true}) {
    if (unprivileged) {
      OpenPingSockets();
      UseTempFolder("nobody", 65534);
    }
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (unprivileged ? ", ping socket" : ", raw socket"));
      auto start = std::chrono::steady_clock::now();
      CommandResult r = Host({"host", k.address}, unprivileged);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(r.out, k.expected);
      EXPECT_GE(ms, k.min_ms);
      EXPECT_LE(ms, k.max_ms);
    }
  }
}

TEST_F(PingNetwork, NoIcmpSocketGivesNothing) {
  // Without OpenPingSockets, nobody has neither a raw nor an ICMP datagram socket here.
  UseTempFolder("nobody", 65534);  // ping sockets stay closed here
  EXPECT_EQ(Host({"host", "10.31.0.2"}, true).out, "");
  EXPECT_EQ(Host({"range", "10.31.0.1", "10.31.0.3"}, true).out, "");
}

TEST_F(PingNetwork, ThousandCallsKeepTheDescriptors) {
  for (bool unprivileged : {false, true}) {
    if (unprivileged) OpenPingSockets();
    // The host program prints its descriptor count before and after 1000 calls; equal counts mean
    // no descriptor is left open.
    CommandResult r = Host({"host-loop", "1000", "10.31.0.2"}, unprivileged);
    std::istringstream counts(r.out);
    int before = -1, after = -2;
    counts >> before >> after;
    EXPECT_EQ(before, after) << r.out << r.err;
  }
}

}  // namespace
