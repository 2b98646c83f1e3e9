// The domain list, the domain cache and the legacy lists over a directory
// held in memory: tree order, trusts, failed lookups and browses, the flat
// name table, and the legacy failure codes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "domainlist/ad_domains_list.hpp"
#include "domainlist/domain_cache.hpp"
#include "fnk/directory/netbios_domain_provider.hpp"
#include "legacy/legacy_lists.hpp"
#include "legacy/legacy_output.hpp"
#include "legacy/legacy_user_property.hpp"
#include "list_result.hpp"
#include "memory_fixture.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using directory::AdsType;
using directory::Entry;
using directory::MemoryDirectory;
using testing::ContextOver;
using testing::Parse;
using testing::TempFolder;

// Binary mode keeps the "\r\n" line ends byte for byte, so the expected texts below can spell them
// out.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a crossRef entry in the Partitions container of the configuration below root_nc; nCName
// comes from the DNS name, so "b.a.test" gives "DC=b,DC=a,DC=test". The parent, when given,
// becomes a trustParent DN of the crossRef with that name, whether or not such a crossRef exists.
Entry CrossRef(const std::string& name, const std::string& dns, const std::string& netbios, const std::string& flags,
               const std::string& parent, const std::string& root_nc) {
  Entry e;
  e.dn = "CN=" + name + ",CN=Partitions,CN=Configuration," + root_nc;
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", "crossRef"}});
  e.columns.push_back({"dnsRoot", AdsType::CaseIgnoreString, {dns}});
  e.columns.push_back({"nCName", AdsType::DnString, {directory::NamingContextFromDnsName(dns)}});
  e.columns.push_back({"nETBIOSName", AdsType::CaseIgnoreString, {netbios}});
  e.columns.push_back({"systemFlags", AdsType::Integer, {flags}});
  // Roots and partitions get no trustParent column at all.
  if (!parent.empty()) {
    e.columns.push_back({"trustParent", AdsType::DnString,
                         {"CN=" + parent + ",CN=Partitions,CN=Configuration," + root_nc}});
  }
  return e;
}

// Builds a trustedDomain entry in the System container of nc, carrying the type and attributes as
// integer text.
Entry Trust(const std::string& partner, const std::string& flat, const std::string& type, const std::string& attributes,
            const std::string& nc) {
  Entry e;
  e.dn = "CN=" + partner + ",CN=System," + nc;
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", "trustedDomain"}});
  e.columns.push_back({"trustPartner", AdsType::CaseIgnoreString, {partner}});
  e.columns.push_back({"flatName", AdsType::CaseIgnoreString, {flat}});
  e.columns.push_back({"trustType", AdsType::Integer, {type}});
  e.columns.push_back({"trustAttributes", AdsType::Integer, {attributes}});
  return e;
}

// Forest a.test: A(B(D),C) and a second tree E, listed out of order, an
// application partition (no bit 2), and five trusts of which two count.
std::unique_ptr<MemoryDirectory> Forest() {
  const std::string nc = "DC=a,DC=test";
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = nc;
  MemoryDirectory::Domain& domain = d->domains["a.test"];
  domain.naming_context = nc;
  // E is stored first and A's crossRef keeps a trailing backslash in its NetBIOS name; the
  // expected list of TreeOrderTrustsAndFlatNames shows both undone. Only y.test (attributes 4) and
  // z.test (attributes 8) of the trusts appear there.
  domain.entries = {
      CrossRef("E", "e.test", "EEE", "3", "", nc),
      CrossRef("C", "c.a.test", "CCC", "3", "A", nc),
      CrossRef("D", "d.b.a.test", "DDD", "3", "B", nc),
      CrossRef("DNS", "DomainDnsZones.a.test", "", "5", "", nc),
      CrossRef("A", "a.test", "AAA\\", "3", "", nc),
      CrossRef("B", "b.a.test", "BBB", "3", "A", nc),
      Trust("z.test", "ZED", "2", "8", nc),
      Trust("y.test", "WHY", "2", "4", nc),
      Trust("inside.a.test", "INSIDE", "2", "32", nc),
      Trust("OLDNT", "OLDNT", "1", "0", nc),
      Trust("mit.test", "MIT", "3", "0", nc),
  };
  return d;
}

class DomainList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared on both sides of each test because the cache is global and several tests fill it or
    // expect it empty.
    setenv("FNKTOOLS_DNS_SERVER", "127.0.0.1:1", 1);  // nothing answers: no other domain's controller is found
    g_DomainCache.clear();
  }
  void TearDown() override {
    unsetenv("FNKTOOLS_DNS_SERVER");
    g_DomainCache.clear();
  }
  TempFolder temp;
};

// Seven rows: the five domains of the two trees and the two listed trusts. The second column is
// the row number of the parent, -1 for a root: D is row 3 under B's row 2, and C follows B's whole
// subtree as row 4 under row 1.
TEST_F(DomainList, TreeOrderTrustsAndFlatNames) {
  auto context = ContextOver(Forest());
  std::string result;
  GetDomainsList(*context, result, false);
  auto r = Parse(result);
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 7u);
  EXPECT_EQ(FileText(r.path),
            "{{1}}{{-1}}{{a.test}}{{DC=a,DC=test}}{{AAA}}{{a.test}}\r\n"
            "{{2}}{{1}}{{b.a.test}}{{DC=b,DC=a,DC=test}}{{}}{{b.a.test}}\r\n"
            "{{3}}{{2}}{{d.b.a.test}}{{DC=d,DC=b,DC=a,DC=test}}{{}}{{d.b.a.test}}\r\n"
            "{{4}}{{1}}{{c.a.test}}{{DC=c,DC=a,DC=test}}{{}}{{c.a.test}}\r\n"
            "{{5}}{{-1}}{{e.test}}{{DC=e,DC=test}}{{}}{{e.test}}\r\n"
            "{{6}}{{-1}}{{y.test}}{{DC=y,DC=test}}{{}}{{y.test}}\r\n"
            "{{7}}{{-1}}{{z.test}}{{DC=z,DC=test}}{{}}{{z.test}}\r\n");
  // GetDomainsList leaves the cache empty; TheCacheIsFilledAgainAfterTheList shows it is refilled
  // by the next lookup.
  EXPECT_TRUE(g_DomainCache.empty());
}

// P and Q name each other as trustParent and R names a crossRef that does not exist; each of them
// becomes a root, while S still hangs below Q's row 3. The roots come out as A, P, Q, R.
TEST_F(DomainList, TrustParentsThatLoopOrNameNothingMakeRoots) {
  const std::string nc = "DC=a,DC=test";
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = nc;
  d->domains["a.test"].naming_context = nc;
  d->domains["a.test"].entries = {CrossRef("A", "a.test", "A", "3", "", nc), CrossRef("P", "p.test", "P", "3", "Q", nc),
                                  CrossRef("Q", "q.test", "Q", "3", "P", nc),
                                  CrossRef("R", "r.test", "R", "3", "Nowhere", nc),
                                  CrossRef("S", "s.q.test", "S", "3", "Q", nc)};
  auto context = ContextOver(std::move(d));
  std::string result;
  GetDomainsList(*context, result, false);
  auto r = Parse(result);
  EXPECT_EQ(FileText(r.path),
            "{{1}}{{-1}}{{a.test}}{{DC=a,DC=test}}{{A}}{{a.test}}\r\n"
            "{{2}}{{-1}}{{p.test}}{{DC=p,DC=test}}{{}}{{p.test}}\r\n"
            "{{3}}{{-1}}{{q.test}}{{DC=q,DC=test}}{{}}{{q.test}}\r\n"
            "{{4}}{{3}}{{s.q.test}}{{DC=s,DC=q,DC=test}}{{}}{{s.q.test}}\r\n"
            "{{5}}{{-1}}{{r.test}}{{DC=r,DC=test}}{{}}{{r.test}}\r\n");
}

// Runs the job on a thread whose stack is `bytes` long.
void OnSmallStack(std::size_t bytes, const std::function<void()>& job) {
  // The stack size is set on the attributes before the thread is created; pthread_create needs a
  // plain function pointer, so the lambda captures nothing and receives the job through the void
  // pointer.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
  // Joining before returning keeps the job, and whatever it refers to, alive for the whole run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// crossRefs D0 ... D(n-1), each below the one before; `loop`: D0 below the last.
std::unique_ptr<MemoryDirectory> Chain(std::size_t n, bool loop) {
  const std::string nc = "DC=a,DC=test";
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = nc;
  d->domains["a.test"].naming_context = nc;
  for (std::size_t i = 0; i < n; ++i) {
    // With loop set, D0's parent is the last crossRef: for n = 3, D0 is below D2, D1 below D0 and
    // D2 below D1, so no domain has a root above it.
    const std::string parent = i > 0 ? "D" + std::to_string(i - 1) : loop ? "D" + std::to_string(n - 1) : "";
    d->domains["a.test"].entries.push_back(
        CrossRef("D" + std::to_string(i), "d" + std::to_string(i) + ".a.test", "", "3", parent, nc));
  }
  return d;
}

// A chain or a loop of trustParents as long as a tree may be is walked on a
// small stack; one domain more answers 16.
TEST_F(DomainList, ChainsAndLoopsOfTheMostDomainsOnASmallStack) {
  // kMaxDomains rows must succeed as a chain and as a loop; one row more must fail with status
  // "16".
  struct Case {
    const char* name;
    std::size_t rows;
    bool loop;
    const char* status;
  } cases[] = {{"chain", directory::kMaxDomains, false, "0"},
               {"loop", directory::kMaxDomains, true, "0"},
               {"one domain too many", directory::kMaxDomains + 1, false, "16"}};
  for (const Case& c : cases) {
    auto context = ContextOver(Chain(c.rows, c.loop));
    std::string result;
    // 512 KiB is far below a usual default thread stack, so a walk whose stack use grows too fast
    // with the depth of the chain would fail here.
    OnSmallStack(512 * 1024, [&] { GetDomainsList(*context, result, false); });
    auto r = Parse(result);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (r.status != "0") continue;
    EXPECT_EQ(r.count, c.rows) << c.name;
    std::istringstream lines(FileText(r.path));
    std::size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
      // A chain is one tree in order; a loop makes every domain a root, by name.
      const std::string parent = c.loop ? "-1" : std::to_string(static_cast<long>(i));
      ASSERT_EQ(line.rfind("{{" + std::to_string(i + 1) + "}}{{" + (i == 0 ? "-1" : parent) + "}}", 0), 0u)
          << c.name << ": " << line;
    }
    // Checks that the file holds exactly one line per crossRef.
    EXPECT_EQ(i, c.rows) << c.name;
  }
}

// Three failures: a domain without crossRefs, a directory whose root object does not open, and a
// browse that fails after two rows. Each gives "16", a count of 0, an empty file and an empty
// cache.
TEST_F(DomainList, NoDomainsOrAFailedBrowseAnswer16WithAnEmptyFile) {
  auto empty = std::make_unique<MemoryDirectory>();
  empty->default_naming_context = "DC=a,DC=test";
  empty->domains["a.test"].naming_context = "DC=a,DC=test";
  auto unreachable = std::make_unique<MemoryDirectory>();  // the root object does not open
  auto failing = Forest();
  failing->domains["a.test"].fail_after_rows = 2;
  std::unique_ptr<MemoryDirectory> cases[] = {std::move(empty), std::move(unreachable), std::move(failing)};
  for (auto& directory : cases) {
    auto context = ContextOver(std::move(directory));
    std::string result;
    GetDomainsList(*context, result, true);
    auto r = Parse(result);
    EXPECT_EQ(r.status, "16") << result;
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(FileText(r.path), "");
    EXPECT_TRUE(g_DomainCache.empty());
  }
}

TEST_F(DomainList, NamingContextToDottedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"DC=corp,DC=example,DC=com", "corp.example.com"},
      {"", ""},
      {"OU=x,DC=a,CN=y,DC=b", "a.b"},
      {"DC=,DC=b", ""},
      {"dc=a,DC=b", "b"},  // the search is case-sensitive
  };
  // The output starts as "old" so that each case also shows it is overwritten, with "" too.
  for (const auto& [nc, dotted] : cases) {
    std::string out = "old";
    // Only the "DC=" components are joined with dots, so "OU=x,DC=a,CN=y,DC=b" gives "a.b"; an
    // empty DC value gives "".
    CGetADDominsList::NcNameToDottedName(nc, out);
    EXPECT_EQ(out, dotted) << nc;
  }
}

TEST_F(DomainList, FlatNameTableFlatNamePassFirst) {
  auto context = ContextOver(Forest());
  // Keys are upper-case DNS names mapped to flat names; NODC.TEST has an empty flat name. Because
  // the cache is not empty, "a.test" is not looked up in the forest and gives "".
  g_DomainCache = {{"CORP.EXAMPLE.COM", "CORP"}, {"X.TEST", "Y"}, {"Y", "Z"}, {"NODC.TEST", ""}};
  // "y" matches the flat name Y of X.TEST before the key Y, so it answers "Y" and not "Z". Partial
  // DNS names such as "corp.example" or "example.com" match nothing, and the flat name is found in
  // any case.
  const std::pair<const char*, const char*> cases[] = {
      {"corp", "CORP"}, {"CORP", "CORP"}, {"corp.example.com", "CORP"}, {"corp.example", ""},
      {"example.com", ""}, {"y", "Y"}, {"nodc.test", ""}, {"a.test", ""},
  };
  for (const auto& [name, flat] : cases) EXPECT_EQ(FindDomainFlatName(*context, name), flat) << name;
}

TEST_F(DomainList, TheCacheIsFilledAgainAfterTheList) {
  auto context = ContextOver(Forest());
  // With an empty cache the lookup fills it from the forest: seven entries, the same count as the
  // domain list.
  EXPECT_EQ(FindDomainFlatName(*context, "a.test"), "AAA");
  EXPECT_EQ(g_DomainCache.size(), 7u);
  std::string result;
  GetDomainsList(*context, result, false);
  EXPECT_TRUE(g_DomainCache.empty());
  EXPECT_EQ(FindDomainFlatName(*context, "aaa"), "AAA");
  // z.test is a trust; with the DNS server unreachable its controller is not found, so its cached
  // flat name is empty.
  EXPECT_EQ(FindDomainFlatName(*context, "z.test"), "");  // no controller found: no flat name
}

TEST_F(DomainList, DomainsOpenByTheirNetbiosNames) {
  auto forest = Forest();
  forest->domains["solo"].naming_context = "DC=solo";  // a DNS name of one label, no NetBIOS name of it
  directory::NetbiosDomainProvider provider(std::move(forest));
  // The NetBIOS name matches regardless of case and of the stored trailing backslash.
  auto session = provider.Open("aaa");  // the directory keeps "AAA\\"
  ASSERT_TRUE(session);
  EXPECT_EQ(session->NamingContext(), "DC=a,DC=test");
  EXPECT_TRUE(provider.Open("a.test"));
  // A trust partner's flat name is in the forest's data but is not opened as a domain of this
  // directory.
  EXPECT_FALSE(provider.Open("WHY"));  // a trust: known, but not held here
  EXPECT_FALSE(provider.Open("NOBODY"));
  EXPECT_NE(provider.LastError().find("no domain has the NetBIOS name NOBODY"), std::string::npos);
  // A one-label DNS name is opened by that name as well, here in upper case.
  session = provider.Open("SOLO");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->NamingContext(), "DC=solo");
}

TEST_F(DomainList, TraceOfTheWalkAndOfTheCacheInWindows1251) {
  auto context = ContextOver(Forest());
  context->SetTraceEnabled(true);
  EXPECT_EQ(FindDomainFlatName(*context, "AAA"), "AAA");
  const std::string trace = FileText(context->trace_path);
  std::string count, row;
  // The trace is written in Windows-1251, so the expected lines are converted from UTF-8 before
  // they are searched for.
  platform::Utf8ToCp1251("\u0434\u043e\u043c\u0435\u043d\u043e\u0432 \u0432 \u0441\u043f\u0440\u0430\u0432\u043e\u0447\u043d\u0438\u043a\u0435 7\r\n", count);
  // The row line carries the cached key, the upper-case DNS name, and the flat name.
  platform::Utf8ToCp1251("\u0441\u043f\u0440 \u0434\u043e\u043c\u0435\u043d A.TEST, AAA\r\n", row);
  for (const std::string& line :
       {std::string("!\r\nGetDomainsList Start...\r\nCGetADDominsList::GetDomainsList()\r\nHResult - 0x00000000\r\n"),
        std::string("Domains count - 7\r\n"), count, row}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
}

// A provider whose root object stops opening from the n-th read on.
class RootFailsFrom : public directory::DirectoryProvider {
 public:
  RootFailsFrom(std::unique_ptr<MemoryDirectory> inner, int from) : inner_(std::move(inner)), from_(from) {}
  bool ReadDefaultNamingContext(std::string& nc) override {
    // The counter is raised before the comparison, so with from = 3 the first two reads reach the
    // inner directory and every read from the third on fails without reaching it.
    return ++reads_ < from_ && inner_->ReadDefaultNamingContext(nc);
  }
  // Only the root read fails; sessions are still opened by the inner directory.
  std::unique_ptr<directory::DirectorySession> Open(const std::string& d) override { return inner_->Open(d); }

 private:
  std::unique_ptr<MemoryDirectory> inner_;
  int from_;
  int reads_ = 0;
};

TEST_F(DomainList, LegacyPropertiesStopAtTheThirdName) {
  auto d = testing::SmallDomain();
  // Each name reads the root object once, so the third read fails on "Smith, John"; the result is
  // "11" and counts only the two names before it.
  RootFailsFrom provider(std::move(d), 3);
  g_DomainCache = {{"CORP.TEST", "CORP"}};
  std::string result;
  GetADUsersPropertyWorker(provider, platform::CodePage::Utf8, "{{Off}}{{nobody}}{{Smith, John}}{{late}}",
                           "corp.test", 0, result);
  auto r = Parse(result);
  EXPECT_EQ(r.status, "11");
  EXPECT_EQ(r.count, 2u);
}

TEST_F(DomainList, LegacyPropertyNamesAndDomains) {
  auto directory = testing::SmallDomain();
  g_DomainCache = {{"CORP.TEST", "CORP"}, {"PARTNER.TEST", ""}};
  const std::string long_name(520, 'n');
  struct Case {
    std::string names, domain;
    int header;
    std::string status;
    unsigned count;
    std::string text;
  } cases[] = {
      {"{{" + long_name + "}}{{Off}}", "corp.test", 0, "0", 2u, "Off\t\t\t\t\t\t\t\t\t\t\t\tCORP\\\t\r\n"},
      {"", "CORP.test", 1, "0", 0u,
       "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
       "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\r\n"},
      {"{{*}}{{Off)(cn=*}}", "corp.test", 0, "0", 2u, ""},  // escaped: no name matches
      {"{{Off}}", "partner.test", 0, "20", 0u, ""},
      {"{{Off}}", "elsewhere", 0, "20", 0u, ""},
      {"{{Off}}", "corp.test)(cn=*", 0, "20", 0u, ""},
  };
  // "*" and the filter fragment are escaped and match nothing, though both names are counted. A
  // domain whose cached flat name is empty, one not in the cache and one shaped like a filter
  // fragment all answer "20" with an empty file. The domain matches the cache key regardless of
  // case.
  for (const Case& c : cases) {
    std::string result;
    GetADUsersPropertyWorker(*directory, platform::CodePage::Utf8, c.names, c.domain, c.header, result);
    auto r = Parse(result);
    EXPECT_EQ(r.status, c.status) << c.domain;
    EXPECT_EQ(r.count, c.count) << c.domain;
    EXPECT_FALSE(r.path.empty()) << "the result names the file it made";
    EXPECT_EQ(FileText(r.path), c.text) << c.domain;
  }
}

TEST_F(DomainList, LegacyListCodesAndRows) {
  directory::DcLocatorSettings locator;
  locator.dns_server = "127.0.0.1:1";
  // other.test opens but is not the default domain, and no controller of it is found.
  auto directory = testing::SmallDomain();
  directory->domains["other.test"].naming_context = "DC=other,DC=test";
  // A computer with no attributes still gives a row, with every field but the name empty.
  directory::Entry bare = testing::Object("CN=Bare,DC=corp,DC=test", "computer", "", "", "");
  directory->domains["corp.test"].entries.push_back(bare);
  std::string cyrillic;
  for (int i = 0; i < 600; ++i) cyrillic += "\u0436";
  directory::Entry wide = testing::Object("CN=Wide,DC=corp,DC=test", "person", "512", "", "");
  wide.columns.push_back({"description", AdsType::CaseIgnoreString, {cyrillic}});
  directory->domains["corp.test"].entries.push_back(wide);
  // The description is cut to 519 characters; each of these Cyrillic characters takes two bytes in
  // UTF-8, so the cut is 1038 bytes.
  const std::string cut = cyrillic.substr(0, 519 * 2);  // two bytes a character
  struct Case {
    std::string domain;
    int users;
    std::string status;
    std::string text;
  } cases[] = {
      {"corp.test", 1, "0", "{{}}{{Smith, John}}{{}}\r\n{{}}{{Wide}}{{" + cut + "}}\r\n"},
      {"corp.test", 0, "0",
       "{{}}{{WS1}}{{}}{{CN=WS1,OU=Sales (EU),DC=corp,DC=test}}{{}}{{}}{{}}{{Enable}}{{}}"
       "{{{02020202-0202-0202-0202-020202020202}}}\r\n"
       "{{}}{{Bare}}{{}}{{CN=Bare,DC=corp,DC=test}}{{}}{{}}{{}}{{}}{{}}{{}}\r\n"},
      {"other.test", 1, "14", ""},
      {"nosuch.test", 1, "12", ""},
      {"corp.test/x", 1, "12", ""},
      {std::string(250, 'a') + ".test", 1, "12", ""},
  };
  // Answers "14" for a domain that opens but whose controller is not found, and "12" for one that
  // does not open, one with a slash and a 255-character name.
  for (const Case& c : cases) {
    std::string result;
    GetADObjectsListLegacy(*directory, locator, platform::CodePage::Utf8, c.domain, c.users, result);
    auto r = Parse(result);
    EXPECT_EQ(r.status, c.status) << c.domain;
    EXPECT_EQ(FileText(r.path), c.text) << c.domain;
  }
  // A search that ends on an error answers "12" and keeps the lines written.
  directory->domains["corp.test"].fail_after_rows = 3;
  std::string result;
  GetADObjectsListLegacy(*directory, locator, platform::CodePage::Utf8, "corp.test", 1, result);
  auto r = Parse(result);
  EXPECT_EQ(r.status, "12");
  EXPECT_EQ(r.count, 2u);  // Smith and Wide; Off is disabled
  // The file ends right after a "\r\n", so a failed search leaves no half-written row.
  EXPECT_EQ(FileText(r.path).size(), FileText(r.path).rfind("\r\n") + 2);
  // Without a default naming context the root does not open and the answer is "11".
  directory->default_naming_context.reset();
  GetADObjectsListLegacy(*directory, locator, platform::CodePage::Utf8, "corp.test", 1, result);
  EXPECT_EQ(Parse(result).status, "11");
}

}  // namespace
}  // namespace fnk::tools
