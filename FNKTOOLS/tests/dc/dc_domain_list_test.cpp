// The domain list and the legacy exports through the C interface (dlopen in
// a host process) against the test domain controller, with the tests' DNS
// server on loopback for the controller lookups. The expected lines come
// from ldapsearch. The test domain has no child domains (a fake child
// crossRef breaks the server's KDC): trees come from the in-memory tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dc_host.hpp"
#include "list_result.hpp"
#include "loopback_dns.hpp"

namespace fnk::tools {
namespace {

using directory::testing::DcSetting;
using testing::Base;
using testing::Disabled;
using testing::F;
using testing::GuidText;
using testing::SidText;
using testing::Host;
using testing::LdapSearch;
using testing::LdifRecord;
using testing::LegacyUserLine;
using testing::ListValue;
using testing::Lines;
using testing::Parse;
using testing::ReadFile;
using testing::TempFolder;

// The result file's records in file order.
std::vector<std::string> OrderedLines(const std::string& text) {
  // Splits on CRLF and keeps file order: "a\r\nb\r\n" gives {"a", "b"}; text after the last CRLF
  // is dropped.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class DcDomainList : public ::testing::Test {
 protected:
  void SetUp() override {
    FNK_REQUIRE_TEST_DC();
    table_ = temp_.Path() + "/dns.table";
    // The SRV record sends the controller lookup for the test domain to localhost port 389.
    std::ofstream(table_) << "_ldap._tcp.dc._msdcs." << DcSetting("FNK_DC_DNS_DOMAIN") << " SRV 0 100 389 localhost\n";
    StartDns();
  }
  // The tests' DNS server on loopback, serving table_.
  void StartDns() {
    // The old server is destroyed before the new one starts, so the two never run at once.
    dns_.reset();
    dns_ = std::make_unique<testenv::LoopbackDns>(table_);
    ASSERT_TRUE(dns_->Ready()) << dns_->Output();
  }
  Host MakeHost(TempFolder& temp, const std::string& program = FNKTOOLS_HOST) {
    Host host(temp, program);
    // Every host resolves through the loopback DNS server with a 3-second timeout.
    host.Set("FNKTOOLS_DNS_SERVER", dns_->Address());
    host.Set("FNKTOOLS_TIMEOUT_MS", "3000");
    return host;
  }

  // The domain list as the server's crossRef and trust objects give it.
  std::vector<std::string> ExpectedDomains() {
    std::vector<std::string> lines;
    std::string flat;
    for (const LdifRecord& r : LdapSearch("CN=Partitions,CN=Configuration," + Base(), "(objectClass=crossRef)",
                                          {"nETBIOSName", "systemFlags", "nCName"})) {
      // The flat name comes from the crossRef whose nCName is the base and whose systemFlags has
      // the bit of value 2 set.
      if (r.First("ncname") == Base() && (std::stoul(r.First("systemflags")) & 2u) != 0) flat = r.First("netbiosname");
    }
    const std::string dns = DcSetting("FNK_DC_DNS_DOMAIN");
    // The forest's own line: number 1, -1, the DNS name, the base DN, the flat name and the DNS
    // name again.
    lines.push_back("{{1}}{{-1}}" + F(dns) + F(Base()) + F(flat) + F(dns));
    std::vector<std::string> partners;
    for (const LdifRecord& r : LdapSearch("CN=System," + Base(), "(objectClass=trustedDomain)",
                                          {"trustPartner", "trustType", "trustAttributes"})) {
      // Only trusts with trustType 2 whose trustAttributes lack the bit 0x20 are expected in the
      // list.
      if (r.First("trusttype") == "2" && (std::stoul(r.First("trustattributes")) & 0x20u) == 0) {
        partners.push_back(r.First("trustpartner"));
      }
    }
    // Partners are sorted by name, so the expected trust lines are in that order.
    std::sort(partners.begin(), partners.end());
    for (const std::string& p : partners) {
      std::string nc;
      // Builds the DN from the DNS name: "partner.example.test" gives
      // "DC=partner,DC=example,DC=test"; find's npos is clamped to size, and at <= size keeps the
      // last label.
      for (std::size_t at = 0; at <= p.size();) {
        std::size_t dot = std::min(p.find('.', at), p.size());
        nc += (nc.empty() ? "DC=" : ",DC=") + p.substr(at, dot - at);
        at = dot + 1;
      }
      // The number is the line's 1-based position, taken before the push; a trust line has no flat
      // name.
      lines.push_back(F(std::to_string(lines.size() + 1)) + "{{-1}}" + F(p) + F(nc) + "{{}}" + F(p));
    }
    return lines;
  }

  TempFolder temp_;
  std::string table_;
  std::unique_ptr<testenv::LoopbackDns> dns_;
};

TEST_F(DcDomainList, TheForestAndItsTrusts) {
  const std::vector<std::string> expected = ExpectedDomains();
  // The fixture must have exactly two such trusts, besides the forest line.
  ASSERT_EQ(expected.size(), 3u) << "the fixture's two trusts";
  Host host = MakeHost(temp_);
  auto r = Parse(host.Run1({"domains"}));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, expected.size());
  EXPECT_EQ(OrderedLines(ReadFile(r.path)), expected);
  EXPECT_EQ(expected[0], "{{1}}{{-1}}{{" + DcSetting("FNK_DC_DNS_DOMAIN") + "}}{{" + Base() + "}}{{CORP}}{{" +
                             DcSetting("FNK_DC_DNS_DOMAIN") + "}}");

  // No URI: the default domain's controller comes from its SRV record.
  Host located = MakeHost(temp_);
  // An empty URI makes the host locate the controller of FNKTOOLS_DOMAIN from its SRV record.
  located.Set("FNKTOOLS_LDAP_URI", "");
  located.Set("FNKTOOLS_DOMAIN", DcSetting("FNK_DC_DNS_DOMAIN"));
  auto l = Parse(located.Run1({"domains"}));
  EXPECT_EQ(l.status, "0");
  auto lines = OrderedLines(ReadFile(l.path));
  ASSERT_FALSE(lines.empty());
  // Only the forest's line is compared for the located controller.
  EXPECT_EQ(lines[0], expected[0]);
}

TEST_F(DcDomainList, AnswersThatNeverComeEndInBoundedTime) {
  // partner's SRV query is never answered; otherforest's target is a closed port.
  std::ofstream(table_, std::ios::app) << "_ldap._tcp.dc._msdcs.partner.example.test DROP\n"
                                       << "_ldap._tcp.dc._msdcs.otherforest.example.test SRV 0 0 9 localhost\n";
  StartDns();
  Host host = MakeHost(temp_);
  host.Set("FNKTOOLS_TIMEOUT_MS", "1000");
  // With a 1-second timeout the whole list must end within 15 seconds and still be complete,
  // although neither partner's controller is reached.
  const auto start = std::chrono::steady_clock::now();
  auto r = Parse(host.Run1({"domains"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(OrderedLines(ReadFile(r.path)), ExpectedDomains());
}

TEST_F(DcDomainList, LegacyListsAsLdapsearchListsThem) {
  std::vector<std::string> users, computers;
  for (const LdifRecord& r : LdapSearch(Base(), "(&(objectCategory=person)(objectClass=user))",
                                        {"cn", "description", "displayName", "userAccountControl"})) {
    // Disabled accounts are left out of the expected user lines.
    if (!Disabled(r)) {
      users.push_back(LegacyUserLine(r));
    }
  }
  for (const LdifRecord& r :
       LdapSearch(Base(), "(&(objectCategory=computer)(objectClass=computer))",
                  {"cn", "description", "displayName", "distinguishedName", "dNSHostName", "name", "managedBy",
                   "userAccountControl", "objectSid", "parentGUID"})) {
    if (Disabled(r)) continue;
    computers.push_back(F(ListValue(r.First("displayname"))) + F(ListValue(r.First("cn"))) +
                        F(ListValue(r.First("description"))) + F(r.First("distinguishedname")) +
                        F(ListValue(r.First("dnshostname"))) + F(ListValue(r.First("name"))) +
                        F(ListValue(r.First("managedby"))) + F(r.First("useraccountcontrol").empty() ? "" : "Enable") +
                        F(SidText(r.First("objectsid"))) + F(GuidText(r.First("parentguid"))));
  }
  // Both lists are sorted, and the same expected lists serve for the DNS name and for CORP.
  std::sort(users.begin(), users.end());
  std::sort(computers.begin(), computers.end());
  Host host = MakeHost(temp_);
  // Each domain is given once by its DNS name and once by its NetBIOS name.
  for (const std::string& domain : {DcSetting("FNK_DC_DNS_DOMAIN"), std::string("CORP")}) {
    auto results = host.Run({{"user-list", domain}, {"computer-list", domain}});
    ASSERT_EQ(results.size(), 2u);
    auto u = Parse(results[0]), c = Parse(results[1]);
    EXPECT_EQ(u.status, "0") << domain;
    EXPECT_EQ(Lines(ReadFile(u.path)), users) << domain;
    EXPECT_EQ(u.count, users.size());
    EXPECT_EQ(c.status, "0") << domain;
    EXPECT_EQ(Lines(ReadFile(c.path)), computers) << domain;
    EXPECT_EQ(c.count, computers.size());
  }
}

TEST_F(DcDomainList, LegacyUserProperties) {
  const std::string conf = DcSetting("FNK_DC_SMB_CONF");
  // The SAM database lies beside the configuration's etc folder: ".../etc/smb.conf" gives
  // ".../private/sam.ldb".
  const std::string sam = conf.substr(0, conf.rfind("/etc/")) + "/private/sam.ldb";
  auto ldb = testing::RunProcess({"/usr/bin/ldbsearch", "--configfile=" + conf, "-H", sam, "(cn=Gina Contact)",
                                  "objectSid"},
                                 {});
  const std::string sid = testing::ReadLdif(ldb.out).at(0).First("objectsid");
  ASSERT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << ldb.out;
  // The expected line has 14 tab-separated fields; the domain field is CORP followed by a
  // backslash.
  const std::string line = "Gina Contact\tGina Contact\tcontact card\tgina@" + DcSetting("FNK_DC_DNS_DOMAIN") +
                           "\t+1 555 0100\t555 0101\t+1 555 0102\tgina\tgina\tExample Corp\tSales EU\tManager\tCORP\\\t" +
                           sid;
  Host host = MakeHost(temp_);
  auto results = host.Run({{"users-property", "{{Gina Contact}}{{nobody}}", "CORP", "0"},
                           {"users-property", "{{Gina Contact}}{{nobody}}", DcSetting("FNK_DC_DNS_DOMAIN"), "1"},
                           {"users-property", "{{Gina Contact}}", "nosuch.example.test", "0"},
                           {"users-property", "{{Gina Contact}}", "PARTNER", "0"}});
  ASSERT_EQ(results.size(), 4u);
  auto plain = Parse(results[0]), headed = Parse(results[1]);
  EXPECT_EQ(plain.status, "0");
  // The count is 2 for the two names asked for, while the file holds only Gina's line.
  EXPECT_EQ(plain.count, 2u);
  EXPECT_EQ(ReadFile(plain.path), line + "\r\n");
  EXPECT_EQ(headed.count, 2u);
  // A header flag of 1 puts a header of the same 14 column names before the lines.
  EXPECT_EQ(ReadFile(headed.path),
            "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
            "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\r\n" +
                line + "\r\n");
  // Both an unknown domain and the trusted PARTNER answer 20 with a count of 0.
  for (int i : {2, 3}) {
    auto r = Parse(results[i]);
    EXPECT_EQ(r.status, "20") << results[i];
    EXPECT_EQ(r.count, 0u);
  }
}

TEST_F(DcDomainList, CodesFromRealConditions) {
  {
    Host closed = MakeHost(temp_);
    closed.Set("FNKTOOLS_LDAP_URI", "ldap://127.0.0.1:9");  // nothing answers there
    auto results = closed.Run({{"user-list", DcSetting("FNK_DC_DNS_DOMAIN")}, {"domains"}});
    ASSERT_EQ(results.size(), 2u);
    // The user list answers 11; the domain list answers 16 with a zero count and an empty file.
    EXPECT_EQ(Parse(results[0]).status, "11");
    auto d = Parse(results[1]);
    EXPECT_EQ(d.status, "16");
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(ReadFile(d.path), "");
  }
  Host host = MakeHost(temp_);
  // A domain that does not exist and a malformed name both answer 12.
  auto results = host.Run({{"user-list", "nosuch.example.test"}, {"computer-list", "bad/domain"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(Parse(results[0]).status, "12");
  EXPECT_EQ(Parse(results[1]).status, "12");
  const std::string folder = temp_.Path() + "/gone";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Host unwritable = MakeHost(temp_);
  unwritable.Set("TMPDIR", folder);
  // The first command removes TMPDIR, so both later calls find no folder for their result file and
  // answer 13-2 with no path and a zero count; rmdir itself gives no result.
  auto gone = unwritable.Run({{"rmdir", folder}, {"user-list", "CORP"}, {"users-property", "{{x}}", "CORP", "0"}});
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0], "{{13-2}}{{}}{{0}}");
  EXPECT_EQ(gone[1], "{{13-2}}{{}}{{0}}");
}

TEST_F(DcDomainList, TheDomainListTracesAndTheLegacyCallsDoNot) {
  testing::HostCopy program;
  program.TraceOn();
  Host host = MakeHost(temp_, program.Path());
  auto results = host.Run({{"domains"}, {"user-list", "CORP"}, {"computer-list", "CORP"},
                           {"users-property", "{{Gina Contact}}", "CORP", "1"}});
  ASSERT_EQ(results.size(), 4u);
  const testing::TraceFiles files = testing::CountTraceFiles(temp_, "GetDomainsList", {results[0]});
  // Two "_A" files in all, and the domain list alone accounts for one trace and one copy, so the
  // three legacy calls add none.
  EXPECT_EQ(testing::CountPrefix(temp_, "_A"), 2);
  EXPECT_EQ(files.traces, 1);
  EXPECT_EQ(files.copies, 1);
}

}  // namespace
}  // namespace fnk::tools
