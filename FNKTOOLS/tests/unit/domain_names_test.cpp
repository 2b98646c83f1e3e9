/*
 * Tests the domain-name helpers over an in-memory directory. DomainDnToDottedName rewrites its
 * argument in place. DefineDomainNames fills a DomainNames record and falls back to the
 * directory's default naming context for empty text. GetParentDistinguishedName derives an
 * upper-cased parent name. ConnectToDomain keeps a process-wide directory handle reached through
 * GlobalDS. Each test that needs a context builds it with ContextOver(SmallDomain()) while a
 * TempFolder lives.
 */
#include <gtest/gtest.h>

#include "domains/domain_names.hpp"
#include "domains/global_ds.hpp"
#include "memory_fixture.hpp"
#include "domains/parent_guid.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using testing::ContextOver;
using testing::SmallDomain;

// The table shows that only upper-case "DC=" prefixes are dropped and commas become dots. So
// "dc=corp,dc=com" keeps its prefixes, "OU=x" keeps its text, and a leading comma survives as
// ",a".
TEST(DomainDnToDottedName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"DC=corp,DC=example,DC=com", "corp.example.com"},
      {"corp.example.com", "corp.example.com"},
      {"corp", "corp"},
      {"dc=corp,dc=com", "dc=corp.dc=com"},
      {"OU=x,DC=corp", "OU=x.corp"},
      {",DC=a", ",a"},
  };
  // c is taken by value, so the in-place rewrite changes the copy and the table row stays intact
  // for the comparison.
  for (Case c : cases) {
    DomainDnToDottedName(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

// The DN form and the dotted form give the same record. short_name is the first label plus a
// backslash, in the case it was given ("CORP" gives "CORP\\"). Empty text is answered from the
// directory default, here "corp.test".
TEST(DefineDomainNames, NamesOfTheCall) {
  testing::TempFolder temp;
  auto context = ContextOver(SmallDomain());
  for (const char* text : {"DC=corp,DC=example,DC=com", "corp.example.com"}) {
    DomainNames n = DefineDomainNames(*context, text);
    EXPECT_EQ(n.status, "");
    EXPECT_EQ(n.wide_dotted, "corp.example.com");
    EXPECT_EQ(n.dotted, "corp.example.com");
    EXPECT_EQ(n.ldap_path, "LDAP://corp.example.com");
    EXPECT_EQ(n.short_name, "corp\\");
  }
  DomainNames single = DefineDomainNames(*context, "CORP");
  EXPECT_EQ(single.wide_dotted, "CORP");
  EXPECT_EQ(single.short_name, "CORP\\");
  DomainNames fallback = DefineDomainNames(*context, "");
  EXPECT_EQ(fallback.wide_dotted, "corp.test");
}

// Refused text leaves every name field empty but sets no status. The caller must test wide_dotted
// or ldap_path, not status, to see the refusal.
TEST(DefineDomainNames, RefusesTextsThatAreNoDomainName) {
  testing::TempFolder temp;
  auto context = ContextOver(SmallDomain());
  for (const char* text : {"dc=corp,dc=com", "evil.example.com/CN=Users", "host:636", "a..b", "DC=", "-x.com",
                           "a b", "under_score_too_long", "corp.example.com)(x=*"}) {
    DomainNames n = DefineDomainNames(*context, text);
    EXPECT_EQ(n.status, "") << text;
    EXPECT_EQ(n.wide_dotted, "") << text;
    EXPECT_EQ(n.ldap_path, "") << text;
  }
}

// Status "11" appears only when no domain is named and the root object has no naming context at
// all. An empty naming context yields no status, only an empty name.
TEST(DefineDomainNames, RootObjectMissingOrEmpty) {
  testing::TempFolder temp;
  auto missing = SmallDomain();
  missing->default_naming_context.reset();
  auto context = ContextOver(std::move(missing));
  EXPECT_EQ(DefineDomainNames(*context, "").status, "11");
  EXPECT_EQ(DefineDomainNames(*context, "corp.test").status, "");  // a named domain needs no root object

  auto empty = SmallDomain();
  empty->default_naming_context = "";
  auto context2 = ContextOver(std::move(empty));
  DomainNames n = DefineDomainNames(*context2, "");
  EXPECT_EQ(n.status, "");
  EXPECT_EQ(n.wide_dotted, "");
}

// Components other than DC, CN and OU are passed over when finding the parent: "L=Moscow" and the
// unescaped " John" part both vanish. A DN whose parent would be nothing gives "".
TEST(GetParentDistinguishedName, Table) {
  struct Case {
    const char* dn;
    const char* parent;
  } cases[] = {
      {"CN=Smith\\, John,OU=Sales,DC=corp,DC=com", "OU=SALES,DC=CORP,DC=COM"},
      {"CN=Smith, John,OU=Sales,DC=corp,DC=com", "OU=SALES,DC=CORP,DC=COM"},
      {"OU=Sales (EU),DC=corp,DC=com", "DC=CORP,DC=COM"},
      {"DC=corp,DC=com", ""},
      {"CN=x,L=Moscow,OU=y,DC=a", "OU=Y,DC=A"},
      {"cn=lower,ou=case,dc=a", "OU=CASE,DC=A"},
      {"CN=only", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetParentDistinguishedName(c.dn), c.parent) << c.dn;
}

// Repeating the same LDAP path reuses the open handle, so opens stays 1. A new path opens again. A
// failed connect clears GlobalDS, so the next connect to corp.test must open a third time.
TEST(ConnectToDomain, SamePathReusesOtherPathReopens) {
  testing::TempFolder temp;
  auto directory = SmallDomain();
  directory->domains["other.test"].naming_context = "DC=other,DC=test";
  // raw is taken before the move, so the test can read the opens counter that the context now
  // owns.
  auto* raw = directory.get();
  auto context = ContextOver(std::move(directory));
  EXPECT_TRUE(ConnectToDomain(*context, "LDAP://corp.test"));
  EXPECT_TRUE(ConnectToDomain(*context, "LDAP://corp.test"));
  EXPECT_EQ(raw->opens, 1);
  EXPECT_TRUE(ConnectToDomain(*context, "LDAP://other.test"));
  EXPECT_EQ(raw->opens, 2);
  EXPECT_EQ(GlobalDS()->NamingContext(), "DC=other,DC=test");
  EXPECT_FALSE(ConnectToDomain(*context, "LDAP://nowhere.test"));
  EXPECT_EQ(GlobalDS(), nullptr);
  EXPECT_TRUE(ConnectToDomain(*context, "LDAP://corp.test"));
  EXPECT_EQ(raw->opens, 3);
  ReleaseGlobalDS();
  EXPECT_EQ(GlobalDS(), nullptr);
}

}  // namespace
}  // namespace fnk::tools
