// Domains other than the default one: their controllers from the tests' DNS
// server on loopback, the LDAP servers of testenv/fake_ldap_server.py (one
// that never answers, one that serves DC=fake,DC=test and logs every bind's
// credentials). A simple bind goes only over verified TLS, to the located
// controller, as the account of the same name in that domain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_ldap_server.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/ldap_provider.hpp"
#include "fnk/testenv/fixture_skip.hpp"
#include "fnk/testenv/temp_folder.hpp"
#include "loopback_dns.hpp"

namespace fnk::directory {
namespace {

using testenv::FakeLdapServer;
using testenv::TempFolder;

constexpr char kPassword[] = "Located-pass-1";
constexpr int kTimeoutMs = 1000;

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// The servers live for the whole suite: libldap reads LDAPTLS_CACERT once
// per process, so the trusted one's certificate is named before any open.
class LocatedDomain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    for (const char* name : {"/silent", "/served", "/untrusted"}) mkdir((folder_->Path() + name).c_str(), 0700);
    silent_ = new FakeLdapServer(folder_->Path() + "/silent", {"--mode", "silent"});
    served_ = new FakeLdapServer(folder_->Path() + "/served", {});
    untrusted_ = new FakeLdapServer(folder_->Path() + "/untrusted", {});
    if (!served_->Ready()) return;
    setenv("LDAPTLS_CACERT", served_->CaFile().c_str(), 1);
    const std::string table = folder_->Path() + "/table";
    std::ofstream out(table);
    // fake.test: a controller that never answers first, then the one that serves it
    out << "_ldap._tcp.dc._msdcs.fake.test SRV 0 100 " << silent_->Port() << " 127.0.0.1\n"
        << "_ldap._tcp.dc._msdcs.fake.test SRV 10 100 " << served_->Port() << " 127.0.0.1\n"
        // a controller whose certificate the trust anchors do not verify
        << "_ldap._tcp.dc._msdcs.untrusted.test SRV 0 100 " << untrusted_->Port() << " 127.0.0.1\n"
        // a controller found for another domain than the one it serves
        << "_ldap._tcp.dc._msdcs.other.test SRV 0 100 " << served_->Port() << " 127.0.0.1\n"
        // nothing listens there
        << "_ldap._tcp.dc._msdcs.refused.test SRV 0 100 9 127.0.0.1\n";
    for (int i = 0; i < 8; ++i) {
      out << "_ldap._tcp.dc._msdcs.stalls.test SRV " << i << " 100 " << silent_->Port() << " 127.0.0.1\n";
    }
    out.close();
    dns_ = new testenv::LoopbackDns(table);
    std::ofstream(folder_->Path() + "/password") << kPassword << "\n";
    chmod((folder_->Path() + "/password").c_str(), 0600);
  }
  static void TearDownTestSuite() {
    delete dns_;
    delete untrusted_;
    delete served_;
    delete silent_;
    delete folder_;
  }
  void SetUp() override {
    if (!silent_->Ready() || !served_->Ready() || !untrusted_->Ready() || !dns_->Ready()) {
      FNK_FIXTURE_UNAVAILABLE("the fake LDAP servers or the DNS server did not start");
    }
  }

  // Simple binds as tester of the default domain corp.test, whose own
  // controller does not answer.
  static LdapSettings Simple(bool start_tls, const std::string& bind_name = "tester@corp.test") {
    LdapSettings s;
    s.uri = "ldap://127.0.0.1:9";
    s.domain = "corp.test";
    s.auth = LdapSettings::Auth::Simple;
    s.bind_dn = bind_name;
    s.password_file = folder_->Path() + "/password";
    s.start_tls = start_tls;
    s.timeout_ms = kTimeoutMs;
    s.deadline_ms = 20 * kTimeoutMs;
    return s;
  }
  static DcLocatorSettings Locator() { return {dns_->Address(), kTimeoutMs}; }
  // The binds the servers that may answer saw.
  static std::string Binds() { return served_->Binds() + untrusted_->Binds(); }

  static TempFolder* folder_;
  static FakeLdapServer* silent_;
  static FakeLdapServer* served_;
  static FakeLdapServer* untrusted_;
  static testenv::LoopbackDns* dns_;
};

TempFolder* LocatedDomain::folder_ = nullptr;
FakeLdapServer* LocatedDomain::silent_ = nullptr;
FakeLdapServer* LocatedDomain::served_ = nullptr;
FakeLdapServer* LocatedDomain::untrusted_ = nullptr;
testenv::LoopbackDns* LocatedDomain::dns_ = nullptr;

TEST_F(LocatedDomain, SimpleBindOverVerifiedTlsAsTheAccountOfThatDomain) {
  struct Case {
    std::string bind_name;
    std::string sent_as;
  } cases[] = {
      {"tester@corp.test", "tester@fake.test"},
      {"CORP\\tester", "tester@fake.test"},
      {"CN=tester,DC=corp,DC=test", "CN=tester,DC=corp,DC=test"},  // a name that says no account: kept
  };
  for (const Case& c : cases) {
    const std::string before = Binds();
    LdapProvider provider(Simple(true, c.bind_name), Locator());
    const auto start = Clock::now();
    auto session = provider.Open("FAKE.test");
    ASSERT_TRUE(session) << provider.LastError();
    // the first controller got one per-answer time, the second served
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3 * kTimeoutMs));
    EXPECT_EQ(session->NamingContext(), "DC=fake,DC=test");
    SearchRequest request;
    request.filter = "(&(objectCategory=person)(objectClass=user))";
    request.attributes = {"cn"};
    auto cursor = session->Search(request);
    Entry row;
    EXPECT_TRUE(cursor->Next(row)) << cursor->ErrorText();
    EXPECT_EQ(Binds().substr(before.size()), "bind tls=yes dn=" + c.sent_as + " password=" + Hex(kPassword) + "\n");
  }
}

TEST_F(LocatedDomain, NoPasswordWhereTlsIsNotVerifiedOrNotThere) {
  struct Case {
    const char* domain;
    bool start_tls;
    const char* error;
  } cases[] = {
      {"fake.test", false, "a simple bind needs TLS"},
      {"untrusted.test", true, "StartTLS"},
      {"refused.test", true, "connect 127.0.0.1:9"},
  };
  for (const Case& c : cases) {
    const std::string before = Binds();
    LdapProvider provider(Simple(c.start_tls), Locator());
    EXPECT_EQ(provider.Open(c.domain), nullptr) << c.domain;
    EXPECT_NE(provider.LastError().find(c.error), std::string::npos) << c.domain << ": " << provider.LastError();
    EXPECT_NE(provider.LastError().find(c.domain), std::string::npos) << provider.LastError();
    EXPECT_EQ(Binds(), before) << c.domain;
  }
}

TEST_F(LocatedDomain, DomainsNotFoundOrNotServed) {
  struct Case {
    const char* domain;
    const char* error;
  } cases[] = {
      {"nothing.test", "no domain controller of nothing.test found in DNS"},
      {"other.test", "the controller found for other.test serves DC=fake,DC=test"},
      {"bad name.test", "no domain controller of bad name.test"},
  };
  for (const Case& c : cases) {
    LdapProvider provider(Simple(true), Locator());
    EXPECT_EQ(provider.Open(c.domain), nullptr) << c.domain;
    EXPECT_NE(provider.LastError().find(c.error), std::string::npos) << provider.LastError();
  }
}

TEST_F(LocatedDomain, ControllersThatNeverAnswerEndByTheCallsDeadline) {
  LdapProvider provider(Simple(true), Locator());
  const auto start = Clock::now();
  {
    CallDeadline deadline(2500);
    EXPECT_EQ(provider.Open("stalls.test"), nullptr);
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_LT(took, std::chrono::milliseconds(2500 + kTimeoutMs));
  EXPECT_EQ(Binds().find("tls=no"), std::string::npos);
}

}  // namespace
}  // namespace fnk::directory
