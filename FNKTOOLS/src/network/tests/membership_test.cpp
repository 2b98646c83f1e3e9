// Domain membership and the directory's own account, over a directory in memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fnk/directory/memory_directory.hpp"
#include "network/current_user.hpp"
#include "network/domain_membership.hpp"

namespace fnk::tools {
namespace {

using directory::AdsType;
using directory::Entry;
using directory::MemoryDirectory;

// Checks the domain short name, whether the root object is available, and the current user's
// identity against a directory held in memory. Domain() builds a default domain with crossRef
// entries for two naming contexts and one account, built by CrossRef and Account. The tests read
// the directory's counters and recorded filters to see how it was queried.
Entry CrossRef(const std::string& nc, const std::string& netbios) {
  Entry e;
  e.dn = "CN=" + netbios + ",CN=Partitions,CN=Configuration,DC=corp,DC=test";
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", "crossRef"}});
  e.columns.push_back({"nCName", AdsType::DnString, {nc}});
  e.columns.push_back({"nETBIOSName", AdsType::CaseIgnoreString, {netbios}});
  return e;
}

Entry Account(const std::string& dn, const std::string& name, const std::string& sid) {
  Entry e;
  e.dn = dn;
  e.columns.push_back({"objectSid", AdsType::OctetString, {sid}});
  e.columns.push_back({"sAMAccountName", AdsType::CaseIgnoreString, {name}});
  return e;
}

// S-1-5-21-1-2-3-1104 as octets.
std::string SampleSid() {
  // Binary SID layout: revision 1, five sub-authorities, a six-byte big-endian authority of 5,
  // then each sub-authority as four little-endian bytes, so 1104 is written 0x50 0x04 0 0.
  std::string sid = {1, 5, 0, 0, 0, 0, 0, 5};
  for (unsigned v : {21u, 1u, 2u, 3u, 1104u}) {
    for (int i = 0; i < 4; ++i) sid += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return sid;
}

std::unique_ptr<MemoryDirectory> Domain() {
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = "DC=corp,DC=test";
  auto& domain = d->domains["corp.test"];
  domain.naming_context = "DC=corp,DC=test";
  // OTHER comes first, so the short name must come from the crossRef whose nCName matches the
  // default naming context, not from the first entry found.
  domain.entries = {CrossRef("DC=other,DC=test", "OTHER"), CrossRef("DC=corp,DC=test", "CORP"),
                    Account("CN=Bob,DC=corp,DC=test", "bob", SampleSid())};
  return d;
}

TEST(Membership, TheDefaultDomainsCrossRefGivesTheShortName) {
  auto d = Domain();
  EXPECT_EQ(GetDomainShortName(*d), "CORP");
  // one open of the default domain, whose naming context comes with it
  EXPECT_EQ(d->opens, 1);
  EXPECT_EQ(d->root_reads, 0);
  EXPECT_TRUE(IsRootDseAvailable(*d));
  ASSERT_FALSE(d->filters.empty());
  EXPECT_EQ(d->filters.back(), "(&(objectClass=crossRef)(nCName=DC=corp,DC=test))");
}

TEST(Membership, NoRootObjectOrNoCrossRefGivesNoName) {
  MemoryDirectory none;
  EXPECT_EQ(GetDomainShortName(none), "");
  EXPECT_FALSE(IsRootDseAvailable(none));
  auto d = Domain();
  // Removing the second entry drops the CORP crossRef and leaves only OTHER, which does not match.
  d->domains["corp.test"].entries.erase(d->domains["corp.test"].entries.begin() + 1);
  EXPECT_EQ(GetDomainShortName(*d), "");
}

TEST(CurrentUser, ASimpleBindNameIsLookedUpInTheDirectory) {
  auto d = Domain();
  directory::LdapSettings settings;
  settings.auth = directory::LdapSettings::Auth::Simple;
  settings.bind_dn = "CN=Bob,DC=corp,DC=test";
  UserIdentity user;
  ASSERT_TRUE(DirectoryUser(*d, settings, user));
  // The octet SID from the bind DN's entry comes back in text form, and the domain comes from the
  // matching crossRef.
  EXPECT_EQ(user.sid, "S-1-5-21-1-2-3-1104");
  EXPECT_EQ(user.account, "bob");
  EXPECT_EQ(user.domain, "CORP");
  settings.bind_dn = "CN=Nobody,DC=corp,DC=test";
  EXPECT_FALSE(DirectoryUser(*d, settings, user));
}

TEST(CurrentUser, WithoutDirectoryTheLocalAccount) {
  MemoryDirectory none;
  directory::LdapSettings settings;
  settings.auth = directory::LdapSettings::Auth::Simple;
  settings.bind_dn = "CN=Bob,DC=corp,DC=test";
  UserIdentity user = CurrentUser(none, settings);
  // With no directory, the identity falls back to the S-1-22-1 form of the effective user ID, with
  // the computer name as its domain.
  EXPECT_EQ(user.sid, "S-1-22-1-" + std::to_string(geteuid()));
  EXPECT_FALSE(user.account.empty());
  EXPECT_EQ(user.domain, ComputerName());
}

TEST(CurrentUser, ComputerNameIsTheFirstLabelUpperCase) {
  std::string name = ComputerName();
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
}

}  // namespace
}  // namespace fnk::tools
