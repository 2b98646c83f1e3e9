// Against the test domain controller (skips without it).
#include "fnk/directory/ldap_provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "dc_environment.hpp"
#include "fnk/directory/call_deadline.hpp"

namespace fnk::directory {
namespace {

// Other domains are looked up on loopback only, and never found.
DcLocatorSettings NoOtherDomains() { return {testing::kNoDnsServer, 2000}; }

using testing::DcSetting;

// Takes only the server URI from the environment and leaves authentication at its default.
LdapSettings Gssapi() {
  LdapSettings s;
  s.uri = DcSetting("FNK_DC_LDAP_URI");
  return s;
}

// A simple bind as the test user, with the password read from password_file.
LdapSettings Simple(const std::string& uri, const std::string& password_file) {
  LdapSettings s;
  s.uri = uri;
  s.auth = LdapSettings::Auth::Simple;
  s.bind_dn = DcSetting("FNK_DC_USER_DN");
  s.password_file = password_file;
  return s;
}

// Lists user DNs with the given page size; page_size 0 is used below for the unpaged listing. The
// 100000-row cap keeps a cursor that never ends from hanging the test, and Failed is read after
// the last Next.
std::vector<std::string> UserDns(DirectorySession& session, int page_size, bool* failed) {
  SearchRequest r;
  r.filter = "(&(objectCategory=person)(objectClass=user))";
  r.attributes = {"cn"};
  r.page_size = page_size;
  auto cursor = session.Search(r);
  std::vector<std::string> dns;
  Entry row;
  for (int i = 0; i < 100000 && cursor->Next(row); ++i) dns.push_back(row.dn);
  *failed = cursor->Failed();
  return dns;
}

TEST(LdapProvider, GssapiBindFindsTheDomainAndPagesThroughAllRows) {
  FNK_REQUIRE_TEST_DC();
  LdapProvider provider(Gssapi(), NoOtherDomains());
  std::string nc;
  ASSERT_TRUE(provider.ReadDefaultNamingContext(nc)) << provider.LastError();
  EXPECT_EQ(nc, DcSetting("FNK_DC_BASE_DN"));
  // The domain is given in mixed case; another domain gives null because NoOtherDomains finds no
  // servers for it.
  auto session = provider.Open("CORP.example.TEST");
  ASSERT_TRUE(session) << provider.LastError();
  EXPECT_EQ(session->NamingContext(), nc);
  EXPECT_EQ(provider.Open("other.example.test"), nullptr);

  bool failed_paged = true, failed_whole = true;
  std::vector<std::string> paged = UserDns(*session, 2, &failed_paged);
  std::vector<std::string> whole = UserDns(*session, 0, &failed_whole);
  EXPECT_FALSE(failed_paged);
  EXPECT_FALSE(failed_whole);  // the continuation reference is passed over, not chased
  EXPECT_GT(paged.size(), 4u);
  // Two-row pages must yield the same DNs as one unpaged search, and the equal sizes rule out
  // duplicates.
  EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()), std::set<std::string>(whole.begin(), whole.end()));
  EXPECT_EQ(paged.size(), whole.size());
}

TEST(LdapProvider, TheDefaultDomainOpensOnTheConnectionOfItsRootRead) {
  FNK_REQUIRE_TEST_DC();
  const std::string base = DcSetting("FNK_DC_BASE_DN");
  LdapProvider provider(Gssapi(), NoOtherDomains());
  auto session = provider.OpenDefaultDomain();
  ASSERT_TRUE(session) << provider.LastError();
  EXPECT_EQ(session->NamingContext(), base);
  // The schema context comes from the base: CN=Schema,CN=Configuration, followed by the base.
  EXPECT_EQ(session->SchemaContext(), "CN=Schema,CN=Configuration," + base);
  // a server of another domain than the configured one is refused
  LdapSettings other = Gssapi();
  // Settings that name a domain the server does not serve make OpenDefaultDomain return null with
  // an explanatory error.
  other.domain = "other.example.test";
  LdapProvider refused(other, NoOtherDomains());
  EXPECT_EQ(refused.OpenDefaultDomain(), nullptr);
  EXPECT_NE(refused.LastError().find("no domain controller known"), std::string::npos) << refused.LastError();
}

TEST(LdapProvider, ALookupInTheMiddleOfAPagedSearch) {
  FNK_REQUIRE_TEST_DC();
  LdapProvider provider(Gssapi(), NoOtherDomains());
  auto session = provider.Open(DcSetting("FNK_DC_DNS_DOMAIN"));
  ASSERT_TRUE(session) << provider.LastError();
  bool failed = true;
  // The unpaged count is the total the interleaved listing must reach.
  const std::size_t all = UserDns(*session, 0, &failed).size();
  SearchRequest users;
  users.filter = "(&(objectCategory=person)(objectClass=user))";
  users.attributes = {"cn"};
  users.page_size = 2;
  auto cursor = session->Search(users);
  Entry row;
  std::size_t seen = 0;
  for (; seen < 1000 && cursor->Next(row); ++seen) {
    // read the parent object while the list is still being delivered
    SearchRequest parent;
    // The parent is everything after the first comma. That split does not hold for an RDN with an
    // escaped comma, so such rows skip the lookup but still count toward seen.
    parent.base = row.dn.substr(row.dn.find(',') + 1);
    if (row.dn.find("\\,") != std::string::npos) continue;
    parent.scope = Scope::Base;
    parent.filter = "(objectClass=*)";
    parent.attributes = {"objectGUID"};
    auto lookup = session->Search(parent);
    Entry found;
    EXPECT_TRUE(lookup->Next(found)) << parent.base << " " << lookup->ErrorText();
    EXPECT_EQ(found.dn, parent.base);
  }
  EXPECT_FALSE(cursor->Failed()) << cursor->ErrorText();
  // The interleaved base lookups must not disturb the paged cursor: it still delivers every user.
  EXPECT_EQ(seen, all);
  // a lookup abandoned after its first row leaves the connection usable
  auto abandoned = session->Search(users);
  EXPECT_TRUE(abandoned->Next(row));
  abandoned.reset();
  // Dropping a cursor after one row must not stop a later paged listing from returning all users
  // without failure.
  EXPECT_EQ(UserDns(*session, 3, &failed).size(), all);
  EXPECT_FALSE(failed);
}

TEST(LdapProvider, ColumnTypesComeFromTheSchema) {
  FNK_REQUIRE_TEST_DC();
  LdapProvider provider(Gssapi(), NoOtherDomains());
  auto session = provider.Open(DcSetting("FNK_DC_DNS_DOMAIN"));
  ASSERT_TRUE(session) << provider.LastError();
  SearchRequest r;
  r.base = DcSetting("FNK_DC_USER_DN");
  r.scope = Scope::Base;
  r.filter = "(objectClass=*)";
  r.attributes = {"ObjectGUID", "whenChanged", "userAccountControl", "distinguishedName", "cn", "objectSid",
                  "noSuchAttribute"};
  auto cursor = session->Search(r);
  Entry row;
  ASSERT_TRUE(cursor->Next(row)) << cursor->ErrorText();
  EXPECT_EQ(row.dn, DcSetting("FNK_DC_USER_DN"));
  // The column was asked for as ObjectGUID and is found as objectguid; its value is the 16-byte
  // GUID.
  ASSERT_TRUE(row.Find("objectguid"));
  EXPECT_EQ(row.Find("objectguid")->type, AdsType::OctetString);
  EXPECT_EQ(row.Find("objectguid")->values.at(0).size(), 16u);
  EXPECT_EQ(row.Find("whenChanged")->type, AdsType::UtcTime);
  EXPECT_EQ(row.Find("userAccountControl")->type, AdsType::Integer);
  EXPECT_EQ(row.Find("distinguishedName")->type, AdsType::DnString);
  EXPECT_EQ(row.Find("cn")->type, AdsType::CaseIgnoreString);
  EXPECT_EQ(row.Find("objectSid")->type, AdsType::OctetString);
  // An attribute the server lacks produces no column, and the base-scope search yields exactly one
  // row.
  EXPECT_EQ(row.Find("noSuchAttribute"), nullptr);
  EXPECT_FALSE(cursor->Next(row));
  EXPECT_FALSE(cursor->Failed());
}

TEST(LdapProvider, SimpleBindOnlyOverVerifiedTls) {
  FNK_REQUIRE_TEST_DC();
  const std::string password_file = DcSetting("FNK_DC_USER_PASSWORD_FILE");
  {
    LdapProvider provider(Simple(DcSetting("FNK_DC_LDAPS_URI"), password_file), NoOtherDomains());
    std::string nc;
    EXPECT_TRUE(provider.ReadDefaultNamingContext(nc)) << provider.LastError();
    EXPECT_EQ(nc, DcSetting("FNK_DC_BASE_DN"));
  }
  {
    LdapSettings s = Simple(DcSetting("FNK_DC_LDAP_URI"), password_file);
    // StartTLS upgrades the plain connection, which is enough for a simple bind.
    s.start_tls = true;
    LdapProvider provider(s, NoOtherDomains());
    std::string nc;
    EXPECT_TRUE(provider.ReadDefaultNamingContext(nc)) << provider.LastError();
  }
  {
    LdapProvider provider(Simple(DcSetting("FNK_DC_LDAP_URI"), password_file), NoOtherDomains());
    std::string nc;
    EXPECT_FALSE(provider.ReadDefaultNamingContext(nc));
    EXPECT_NE(provider.LastError().find("needs TLS"), std::string::npos) << provider.LastError();
  }
}

TEST(LdapProvider, PasswordFileOthersCanReadIsRefused) {
  FNK_REQUIRE_TEST_DC();
  char folder[] = "/tmp/fnk-dir-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/pass";
  {
    std::ifstream in(DcSetting("FNK_DC_USER_PASSWORD_FILE"));
    std::ofstream out(path);
    out << in.rdbuf();
  }
  // Mode 0644 lets others read the file, so the provider refuses it. After chmod to 0600 the same
  // provider succeeds, so the refusal is not kept.
  chmod(path.c_str(), 0644);
  LdapProvider provider(Simple(DcSetting("FNK_DC_LDAPS_URI"), path), NoOtherDomains());
  std::string nc;
  EXPECT_FALSE(provider.ReadDefaultNamingContext(nc));
  EXPECT_NE(provider.LastError().find("only its owner"), std::string::npos) << provider.LastError();
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(provider.ReadDefaultNamingContext(nc)) << provider.LastError();
  std::remove(path.c_str());
  rmdir(folder);
}

TEST(LdapProvider, AMixedListIsRefusedForASimpleBind) {
  FNK_REQUIRE_TEST_DC();
  LdapProvider provider(Simple("ldaps://127.0.0.1:1 " + DcSetting("FNK_DC_LDAP_URI"),
                               DcSetting("FNK_DC_USER_PASSWORD_FILE")), NoOtherDomains());
  // The mixed list is already reported after construction, before any call, and every later call
  // fails.
  EXPECT_NE(provider.LastError().find("mixes ldaps:// and ldap://"), std::string::npos) << provider.LastError();
  std::string nc;
  EXPECT_FALSE(provider.ReadDefaultNamingContext(nc));
  EXPECT_EQ(provider.Open(DcSetting("FNK_DC_DNS_DOMAIN")), nullptr);
}

// A paged search that outlives the call's deadline fails instead of running on.
TEST(LdapProvider, TheCallDeadlineEndsASearch) {
  FNK_REQUIRE_TEST_DC();
  LdapProvider provider(Gssapi(), NoOtherDomains());
  auto session = provider.Open(DcSetting("FNK_DC_DNS_DOMAIN"));
  ASSERT_TRUE(session) << provider.LastError();
  Entry row;
  {
    // A 300 ms deadline, with one-row pages and 50 ms per row, must end the search after a few
    // rows with a deadline error, well inside 2 s.
    CallDeadline deadline(300);
    SearchRequest r;
    r.filter = "(objectClass=*)";
    r.attributes = {"cn"};
    r.page_size = 1;
    auto cursor = session->Search(r);
    const auto start = Clock::now();
    int rows = 0;
    while (cursor->Next(row)) {
      ++rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(cursor->Failed());
    EXPECT_NE(cursor->ErrorText().find("deadline"), std::string::npos) << cursor->ErrorText();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_GE(rows, 1);
  }
  // The search was abandoned; the connection serves the next call.
  SearchRequest base;
  base.scope = Scope::Base;
  base.filter = "(objectClass=*)";
  base.attributes = {"cn"};
  // Once the deadline scope has ended the session is still usable: a base search succeeds.
  auto again = session->Search(base);
  EXPECT_TRUE(again->Next(row)) << again->ErrorText();
}

TEST(LdapProvider, AServerThatDoesNotAnswer) {
  FNK_REQUIRE_TEST_DC();
  LdapSettings s = Gssapi();
  // Nothing answers LDAP on port 9 of loopback, so with a 2 s timeout both the root read and Open
  // fail.
  s.uri = "ldap://127.0.0.1:9";
  s.timeout_ms = 2000;
  LdapProvider provider(s, NoOtherDomains());
  std::string nc;
  EXPECT_FALSE(provider.ReadDefaultNamingContext(nc));
  EXPECT_EQ(provider.Open("corp.example.test"), nullptr);
}

}  // namespace
}  // namespace fnk::directory
