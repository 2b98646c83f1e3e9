// Domains that cannot be opened, in the two-domain environment: one that
// DNS does not know, controllers that never answer or refuse connections
// (the SRV records of a DNS server of the test's own, the silent LDAP
// server of testenv/fake_ldap_server.py), and b.test without its trust.
// Each answers the status codes within the call's deadline, with the
// directory's error in the trace, and the default domain still answers in
// the same process. Then simple binds: the account of the same name in
// b.test over verified TLS only.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "expected_lines.hpp"
#include "fake_ldap_server.hpp"
#include "host_copy.hpp"
#include "list_result.hpp"
#include "test_server.hpp"
#include "two_domain_host.hpp"

namespace fnk::tools {
namespace {

using testing::Host;
using testing::LdifRecord;
using testing::Lines;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::TempFolder;

constexpr int kTimeoutMs = 1000;
constexpr int kDeadlineMs = 3000;
// What a call does after its deadline: the result file, the trace.
constexpr long kSlackMs = 1000;

// The milliseconds between two "ms" steps.
long Between(const std::string& from, const std::string& to) { return std::stol(to) - std::stol(from); }

class TwoDomainFailures : public testing::TwoDomainFixture {
 protected:
  std::string NodeOf(const std::string& key) const { return "OU=Corp," + env_.Get("TWO_DC_" + key + "_BASE_DN"); }

  std::vector<std::string> UserLines(const std::string& key, const std::string& dotted) const {
    std::vector<std::string> lines;
    for (const LdifRecord& r : Search(key, NodeOf(key), testing::kUsersFilter,
                                      {"displayName", "cn", "description", "userAccountControl", "whenChanged",
                                       "objectSid", "parentGUID"})) {
      if (r.dn == NodeOf(key) || testing::Disabled(r)) continue;
      lines.push_back(testing::UserListLine(r, dotted, testing::SidText(r.First("objectsid")),
                                            testing::GuidText(r.First("parentguid"))));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The "Directory error" lines of the traces in the folder.
  static std::string DirectoryErrors(const TempFolder& temp) {
    std::string errors;
    for (const std::string& name : temp.Files()) {
      const std::string text = ReadFile(temp.Path() + "/" + name);
      for (std::size_t at = text.find("Directory error - "); at != std::string::npos;
           at = text.find("Directory error - ", at + 1)) {
        errors += text.substr(at, text.find("\r\n", at) - at) + "\n";
      }
    }
    return errors;
  }
};

TEST_F(TwoDomainFailures, DomainsThatCannotBeOpenedAnswerWithinTheDeadline) {
  TempFolder state;
  // A controller of b.test that never answers, on B's address: its service
  // ticket is B's own.
  testenv::FakeLdapServer silent(state.Path(), {"--mode", "silent"}, env_.Netns(), B("DC_ADDR"));
  ASSERT_TRUE(silent.Ready());
  const std::string table = state.Path() + "/table";
  {
    const std::string srv = " SRV ", host = " " + B("DC_HOST") + "\n";
    std::ofstream out(table);
    out << "_ldap._tcp.dc._msdcs." << B("DNS_DOMAIN") << srv << "0 100 " << silent.Port() << host
        << "_ldap._tcp.dc._msdcs." << B("DNS_DOMAIN") << srv << "10 100 389" << host
        << "_ldap._tcp.dc._msdcs.silent.test" << srv << "0 100 " << silent.Port() << host
        << "_ldap._tcp.dc._msdcs.refused.test" << srv << "0 100 9" << host;
    for (int i = 0; i < 8; ++i) out << "_ldap._tcp.dc._msdcs.stalls.test" << srv << i << " 100 " << silent.Port() << host;
  }
  testenv::TestServer dns(env_.Netns(), {"/usr/bin/python3", testenv::Script("dns_server.py"), "--table", table,
                                         "--address", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(dns.Ready()) << dns.Output();

  struct Case {
    std::string domain;
    std::string error;  // in the trace
  } cases[] = {
      {"c.test", "no domain controller of c.test found in DNS"},
      {"silent.test", "GSSAPI bind: Timed out"},
      {"refused.test", "Connection refused"},
      {"stalls.test", "stalls.test: "},  // eight of them: the deadline ends the call
  };
  testing::HostCopy program;
  program.TraceOn();
  for (const Case& c : cases) {
    TempFolder temp;
    Host host = MakeHost(temp, program.Path());
    host.Set("FNKTOOLS_DNS_SERVER", "127.0.0.1:" + dns.ReadyLine());
    host.Set("FNKTOOLS_TIMEOUT_MS", std::to_string(kTimeoutMs));
    host.Set("FNKTOOLS_DEADLINE_MS", std::to_string(kDeadlineMs));
    auto results =
        host.Run({{"ms"}, {"users-from", c.domain, NodeOf("B"), "0"}, {"ms"}, {"users-from", "", NodeOf("A"), "0"}});
    ASSERT_EQ(results.size(), 4u) << c.domain;
    Result failed = Parse(results[1]);
    EXPECT_EQ(failed.status, "12") << c.domain;
    EXPECT_EQ(failed.count, 0u);
    EXPECT_EQ(ReadFile(failed.path), "");
    EXPECT_LT(Between(results[0], results[2]), kDeadlineMs + kSlackMs) << c.domain;
    EXPECT_EQ(Lines(ReadFile(Parse(results[3]).path)), UserLines("A", A("DNS_DOMAIN"))) << c.domain;
    EXPECT_NE(DirectoryErrors(temp).find(c.error), std::string::npos) << c.domain << ": " << DirectoryErrors(temp);
  }

  // Every export that takes a domain text, for a domain DNS does not know.
  TempFolder temp;
  Host host = MakeHost(temp);
  host.Set("FNKTOOLS_DNS_SERVER", "127.0.0.1:" + dns.ReadyLine());
  auto results = host.Run({{"computers-from", "c.test", "DC=c,DC=test", "1"},
                           {"structure-from", "c.test"},
                           {"start", "DC=c,DC=test"},
                           {"wait", "last"},
                           {"params-from", "c.test", "{{Alice Tester}}", "0"},
                           {"params-sid", "c.test", "{{S-1-5-21-1-2-3-500}}", "0"},
                           {"paths", "c.test", "{00000000-0000-0000-0000-000000000001}"},
                           {"user-list", "c.test"}});
  ASSERT_EQ(results.size(), 8u);
  for (int i : {0, 1, 4, 5}) EXPECT_EQ(Parse(results[i]).status, "12") << i << " " << results[i];
  EXPECT_EQ(results[3].compare(0, 8, "{{{{12}}"), 0) << results[3];
  EXPECT_EQ(results[6], "");
  EXPECT_EQ(results[7].compare(0, 6, "{{12}}"), 0) << results[7];

  // b.test: the controller that never answers comes first and gets one
  // per-answer time; the next one serves.
  Host b_host = MakeHost(temp);
  b_host.Set("FNKTOOLS_DNS_SERVER", "127.0.0.1:" + dns.ReadyLine());
  b_host.Set("FNKTOOLS_TIMEOUT_MS", std::to_string(kTimeoutMs));
  auto timed = b_host.Run({{"ms"}, {"users-from", B("DNS_DOMAIN"), NodeOf("B"), "0"}, {"ms"}});
  ASSERT_EQ(timed.size(), 3u);
  Result b = Parse(timed[1]);
  EXPECT_EQ(b.status, "0");
  EXPECT_EQ(Lines(ReadFile(b.path)), UserLines("B", B("DNS_DOMAIN")));
  EXPECT_GE(Between(timed[0], timed[2]), kTimeoutMs);
}

TEST_F(TwoDomainFailures, TheDefaultDomainsControllerDownAndTheOtherDomainStillFound) {
  TempFolder temp;
  Host host = MakeHost(temp);
  host.Set("FNKTOOLS_LDAP_URI", "ldap://" + A("DC_ADDR") + ":9");
  auto results = host.Run({{"users-from", "", NodeOf("A"), "0"},
                           {"users-from", B("DNS_DOMAIN"), NodeOf("B"), "0"},
                           {"users-from", B("NETBIOS"), NodeOf("B"), "0"}});  // the trusts cannot be read
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(Parse(results[0]).status, "11");
  EXPECT_EQ(Parse(results[1]).status, "0");
  EXPECT_EQ(Lines(ReadFile(Parse(results[1]).path)), UserLines("B", B("DNS_DOMAIN")));
  EXPECT_EQ(Parse(results[2]).status, "12");
}

// Puts the trust back as it was, whatever the test did.
class TrustBack {
 public:
  explicit TrustBack(testenv::TwoDomains& env) : env_(env), type_(env.Get("TWO_DC_TRUST_TYPE")) {}
  ~TrustBack() {
    if (env_.Get("TWO_DC_TRUST_TYPE") != type_) {
      EXPECT_TRUE(env_.Start({{"TWO_DC_TRUST_TYPE", type_}})) << env_.Why();
    }
  }

 private:
  testenv::TwoDomains& env_;
  std::string type_;
};

TEST_F(TwoDomainFailures, WithoutTheTrustTheOtherDomainIsNotOpened) {
  const std::vector<std::string> expected = UserLines("B", B("DNS_DOMAIN"));
  TrustBack back(env_);
  ASSERT_TRUE(env_.Start({{"TWO_DC_TRUST_TYPE", "none"}})) << env_.Why();
  // A ticket for B's controller got before stays good without the trust: a new cache.
  TempFolder temp;
  const std::string no_trust = "FILE:" + temp.Path() + "/no-trust.ccache";
  ASSERT_TRUE(Kinit(no_trust, "A"));
  testing::HostCopy program;
  program.TraceOn();
  Host host = MakeHost(temp, program.Path());
  host.Set("KRB5CCNAME", no_trust);
  host.Set("FNKTOOLS_TIMEOUT_MS", std::to_string(kTimeoutMs));
  host.Set("FNKTOOLS_DEADLINE_MS", std::to_string(kDeadlineMs));
  auto results = host.Run({{"ms"},
                           {"users-from", B("DNS_DOMAIN"), NodeOf("B"), "0"},
                           {"users-from", B("BASE_DN"), NodeOf("B"), "0"},
                           {"users-from", B("NETBIOS"), NodeOf("B"), "0"},
                           {"structure-from", B("DNS_DOMAIN")},
                           {"params-from", B("DNS_DOMAIN"), "{{Alice Tester}}", "0"},
                           {"ms"},
                           {"users-from", "", NodeOf("A"), "0"}});
  ASSERT_EQ(results.size(), 8u);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(Parse(results[i]).status, "12") << i << " " << results[i];
  EXPECT_LT(Between(results[0], results[6]), 5 * (kDeadlineMs + kSlackMs));
  EXPECT_EQ(Lines(ReadFile(Parse(results[7]).path)), UserLines("A", A("DNS_DOMAIN")));
  const std::string errors = DirectoryErrors(temp);
  EXPECT_NE(errors.find("GSSAPI bind"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Server not found in Kerberos database"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no domain has the NetBIOS name " + B("NETBIOS")), std::string::npos) << errors;
  // with a trust again (an external one now), a new process reads B again
  ASSERT_TRUE(env_.Start({{"TWO_DC_TRUST_TYPE", "external"}})) << env_.Why();
  const std::string fresh = "FILE:" + temp.Path() + "/fresh.ccache";
  ASSERT_TRUE(Kinit(fresh, "A"));
  Host again = MakeHost(temp);
  again.Set("KRB5CCNAME", fresh);
  Result r = Parse(again.Run1({"users-from", B("DNS_DOMAIN"), NodeOf("B"), "0"}));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(Lines(ReadFile(r.path)), expected);
}

TEST_F(TwoDomainFailures, SimpleBindsReachTheAccountOfTheSameNameOverVerifiedTlsOnly) {
  const std::vector<std::string> a = UserLines("A", A("DNS_DOMAIN")), b = UserLines("B", B("DNS_DOMAIN")),
                                 b_netbios = UserLines("B", B("NETBIOS"));
  const std::string user = env_.Get("TWO_DC_USER") + "@" + A("DNS_DOMAIN");
  struct Case {
    const char* what;
    std::string uri;
    bool start_tls;
    std::string bind_name;
    std::string ca;
    const char* default_status;
    const char* other_status;
    const char* error;  // of the other domain, in the trace
  } cases[] = {
      {"LDAPS", A("LDAPS_URI"), false, user, env_.Get("TWO_DC_CA_CERT"), "0", "0", ""},
      {"StartTLS", A("LDAP_URI"), true, A("NETBIOS") + "\\" + env_.Get("TWO_DC_USER"), env_.Get("TWO_DC_CA_CERT"), "0",
       "0", ""},
      {"plain LDAP", A("LDAP_URI"), false, user, env_.Get("TWO_DC_CA_CERT"), "11", "12", "a simple bind needs TLS"},
      {"a CA that does not sign the certificates", A("LDAPS_URI"), false, user,
       "/etc/ssl/certs/ca-certificates.crt", "11", "12", "TLS"},
      // a distinguished name names no account of the other domain: sent as it is, and refused there
      {"a distinguished name", A("LDAPS_URI"), false, A("USER_DN"), env_.Get("TWO_DC_CA_CERT"), "0", "12",
       "Invalid credentials"},
  };
  testing::HostCopy program;
  program.TraceOn();
  for (const Case& c : cases) {
    TempFolder temp;
    Host host = MakeHost(temp, program.Path());
    host.Set("KRB5CCNAME", "FILE:" + temp.Path() + "/no-ticket.ccache");
    host.Set("FNKTOOLS_LDAP_AUTH", "simple");
    host.Set("FNKTOOLS_LDAP_URI", c.uri);
    host.Set("FNKTOOLS_LDAP_STARTTLS", c.start_tls ? "1" : "0");
    host.Set("FNKTOOLS_LDAP_BIND_DN", c.bind_name);
    host.Set("FNKTOOLS_LDAP_PASSWORD_FILE", env_.Get("TWO_DC_USER_PASSWORD_FILE"));
    host.Set("LDAPTLS_CACERT", c.ca);
    auto results = host.Run({{"users-from", "", NodeOf("A"), "0"},
                             {"users-from", B("DNS_DOMAIN"), NodeOf("B"), "0"},
                             {"users-from", B("NETBIOS"), NodeOf("B"), "0"}});
    ASSERT_EQ(results.size(), 3u) << c.what;
    EXPECT_EQ(Parse(results[0]).status, c.default_status) << c.what;
    for (int i : {1, 2}) EXPECT_EQ(Parse(results[i]).status, c.other_status) << c.what << " " << i;
    if (std::string(c.other_status) == "0") {
      EXPECT_EQ(Lines(ReadFile(Parse(results[0]).path)), a) << c.what;
      EXPECT_EQ(Lines(ReadFile(Parse(results[1]).path)), b) << c.what;
      EXPECT_EQ(Lines(ReadFile(Parse(results[2]).path)), b_netbios) << c.what;
    } else {
      EXPECT_NE(DirectoryErrors(temp).find(c.error), std::string::npos) << c.what << ": " << DirectoryErrors(temp);
    }
  }
}

}  // namespace
}  // namespace fnk::tools
