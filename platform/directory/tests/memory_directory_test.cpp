/*
 * Checks MemoryDirectory, an in-memory directory whose sessions run SearchRequests through its own
 * filter evaluator. It covers filter matching, base and scope, injected failures, a row where a
 * search blocks until released, and the open counter. Most tests start from Sample's single domain
 * a.b: two person users and one computer, with two of them under OU=x.
 */
#include "fnk/directory/memory_directory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace fnk::directory {
namespace {

// The cn is the text between "CN=" and the first comma: for "CN=u1,OU=x,DC=a,DC=b", substr(3, 5 -
// 3) gives "u1". A DN must start with a three-character RDN type.
Entry User(const std::string& dn, const std::string& category) {
  Entry e;
  e.dn = dn;
  e.columns.push_back({"objectCategory", AdsType::DnString, {category}});
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", "user"}});
  e.columns.push_back({"cn", AdsType::CaseIgnoreString, {dn.substr(3, dn.find(',') - 3)}});
  return e;
}

std::unique_ptr<MemoryDirectory> Sample() {
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = "DC=a,DC=b";
  MemoryDirectory::Domain& domain = d->domains["a.b"];
  domain.naming_context = "DC=a,DC=b";
  domain.entries = {User("CN=u1,OU=x,DC=a,DC=b", "person"), User("CN=c1,OU=x,DC=a,DC=b", "computer"),
                    User("CN=u2,DC=a,DC=b", "person")};
  return d;
}

// Stops at the first false Next, so a failed search returns just the rows read before the failure;
// callers check Failed separately.
std::vector<std::string> Names(DirectorySession& session, SearchRequest request) {
  std::vector<std::string> names;
  auto cursor = session.Search(request);
  Entry row;
  while (cursor->Next(row)) names.push_back(row.dn);
  return names;
}

TEST(MemoryDirectory, EvaluatesTheFiltersThatTheListsUse) {
  auto d = Sample();
  // "A.B" opens domain "a.b", so domain names match without regard to case; opens counts this one
  // Open.
  auto session = d->Open("A.B");
  ASSERT_TRUE(session);
  EXPECT_EQ(d->opens, 1);
  SearchRequest r;
  // USER matches "user" because objectClass is CaseIgnoreString. c1 also has class user, but its
  // category is computer, so only u1 and u2 match.
  r.filter = "(&(objectCategory=person)(objectClass=USER))";
  r.attributes = {"cn"};
  EXPECT_EQ(Names(*session, r), (std::vector<std::string>{"CN=u1,OU=x,DC=a,DC=b", "CN=u2,DC=a,DC=b"}));
  // (!(cn=*)) matches nothing because every sample entry has a cn, so the OR yields only c1.
  r.filter = "(|(cn=c1)(!(cn=*)))";
  EXPECT_EQ(Names(*session, r), (std::vector<std::string>{"CN=c1,OU=x,DC=a,DC=b"}));
  // The lower-case "cn=U2" base still finds CN=u2, so base DNs compare without case.
  r.base = "cn=U2,DC=a,DC=b";
  r.scope = Scope::Base;
  r.filter = "(objectClass=*)";
  EXPECT_EQ(Names(*session, r), (std::vector<std::string>{"CN=u2,DC=a,DC=b"}));
  r.base = "OU=x,DC=a,DC=b";
  r.scope = Scope::Subtree;
  // A subtree below OU=x holds u1 and c1 but not u2, which sits directly under the root.
  EXPECT_EQ(Names(*session, r).size(), 2u);
}

TEST(MemoryDirectory, AnInjectedFailureEndsTheSearchAsFailed) {
  auto d = Sample();
  // The first Next yields a row and the second ends the search. Failed tells this failure apart
  // from a normal end of results.
  d->domains["a.b"].fail_after_rows = 1;
  auto session = d->Open("a.b");
  SearchRequest r;
  r.filter = "(objectClass=*)";
  auto cursor = session->Search(r);
  Entry row;
  EXPECT_TRUE(cursor->Next(row));
  EXPECT_FALSE(cursor->Next(row));
  EXPECT_TRUE(cursor->Failed());
}

TEST(MemoryDirectory, UnknownDomainAndMissingRoot) {
  MemoryDirectory d;
  std::string nc;
  EXPECT_FALSE(d.ReadDefaultNamingContext(nc));
  EXPECT_EQ(d.Open("x.y"), nullptr);
  // Once a value is assigned, even an empty one, the read succeeds, so unset and set are told
  // apart.
  d.default_naming_context = "";
  EXPECT_TRUE(d.ReadDefaultNamingContext(nc));
  EXPECT_EQ(nc, "");
}

TEST(MemoryDirectory, UnreadableFilterFails) {
  auto d = Sample();
  auto session = d->Open("a.b");
  SearchRequest r;
  // An unbalanced filter yields no rows and marks the cursor failed rather than matching nothing.
  r.filter = "(&(cn=u1)";
  auto cursor = session->Search(r);
  Entry row;
  EXPECT_FALSE(cursor->Next(row));
  EXPECT_TRUE(cursor->Failed());
}

TEST(MemoryDirectory, OctetValuesCompareExactly) {
  auto d = Sample();
  Entry upper = User("CN=g1,DC=a,DC=b", "person"), lower = User("CN=g2,DC=a,DC=b", "person");
  // The two values differ only in letter case. The sixteen escaped bytes in the filter match only
  // g2, so OctetString values are compared byte for byte, never case-folded.
  upper.columns.push_back({"objectGUID", AdsType::OctetString, {std::string(16, 'A')}});
  lower.columns.push_back({"objectGUID", AdsType::OctetString, {std::string(16, 'a')}});
  d->domains["a.b"].entries = {upper, lower};
  auto session = d->Open("a.b");
  SearchRequest r;
  r.filter = "(objectGUID=";
  for (int i = 0; i < 16; ++i) r.filter += "\\61";
  r.filter += ")";
  EXPECT_EQ(Names(*session, r), (std::vector<std::string>{"CN=g2,DC=a,DC=b"}));
}

TEST(MemoryDirectory, ASearchWaitsAtItsHoldRowUntilReleased) {
  auto d = Sample();
  d->domains["a.b"].hold_at_row = 1;
  auto session = d->Open("a.b");
  SearchRequest r;
  r.filter = "(objectClass=*)";
  std::vector<std::string> names;
  std::thread search([&] { names = Names(*session, r); });
  // Waits, with a ten-second bound, until the search thread sits at row 1, so Release follows the
  // hold instead of racing it.
  ASSERT_TRUE(d->WaitUntilHeld(std::chrono::seconds(10)));
  d->Release();
  search.join();
  EXPECT_EQ(names.size(), 3u);
  // A second search runs through without stopping, since the release lasts.
  EXPECT_EQ(Names(*session, r).size(), 3u);  // released for good
}

}  // namespace
}  // namespace fnk::directory
