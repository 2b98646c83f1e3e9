// The list worker over the in-memory directory: statuses, the node rule and
// the record rules that a live server cannot be made to break on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "list_result.hpp"
#include "memory_fixture.hpp"
#include "lists/node_objects.hpp"
#include "domains/parent_guid.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using testing::ContextOver;
using testing::ReadFile;
using testing::SmallDomain;

using testing::Parse;
using testing::Result;

// This is the expected line for the enabled user: eight fields in double braces ending with CRLF.
// The CN keeps its comma unescaped, and the last field wraps the parent GUID's own braces.
const std::string kSmith =
    "{{}}{{Smith, John}}{{}}{{CN=Smith, John,OU=Sales (EU),DC=corp,DC=test}}{{corp.test}}{{}}{{}}"
    "{{{02020202-0202-0202-0202-020202020202}}}\r\n";
// The disabled account, with the same layout and parent. It appears only when the last argument
// admits disabled accounts.
const std::string kOff =
    "{{}}{{Off}}{{}}{{CN=Off,OU=Sales (EU),DC=corp,DC=test}}{{corp.test}}{{}}{{}}"
    "{{{02020202-0202-0202-0202-020202020202}}}\r\n";

// Flag 0 lists only Smith and flag 1 adds Off. The result file lies inside the temporary folder
// with mode 0600. An empty domain text falls back to the default domain.
TEST(NodeObjects, UsersBelowANodeWithAndWithoutDisabledAccounts) {
  testing::TempFolder temp;
  auto directory = SmallDomain();
  auto* raw = directory.get();
  auto context = ContextOver(std::move(directory));
  // Parse splits the returned answer into status, count and result path.
  Result r = Parse(GetADObjectsListForNode(*context, "corp.test", "OU=Sales (EU),DC=corp,DC=test", kUsers, 0));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 1u);
  // rfind(prefix, 0) == 0 is a prefix test: the path must start with the temporary folder and a
  // slash.
  EXPECT_EQ(r.path.rfind(temp.Path() + "/", 0), 0u);
  EXPECT_EQ(ReadFile(r.path), kSmith);
  struct stat st {};
  ASSERT_EQ(stat(r.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = Parse(GetADObjectsListForNode(*context, "", "OU=Sales (EU),DC=corp,DC=test", kUsers, 1));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(ReadFile(r.path), kSmith + kOff);
  // The parent was read as an object, never through a filter built from its name.
  for (const std::string& filter : raw->filters) EXPECT_EQ(filter.find("Sales"), std::string::npos) << filter;
  // Both users share one parent, so the second GUID lookup is served from the cache and only one
  // entry is stored.
  EXPECT_EQ(context->parent_guid_cache.size(), 1u);
}

// The computer list has eleven fields, with the "Enable" state in the eighth and the dotted domain
// in the tenth. The domain here is given as a DN and still resolves to corp.test.
TEST(NodeObjects, ComputersCarryTheirStateAndParentGuid) {
  testing::TempFolder temp;
  auto context = ContextOver(SmallDomain());
  Result r = Parse(GetADObjectsListForNode(*context, "DC=corp,DC=test", "DC=corp,DC=test", kComputers, 0));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(ReadFile(r.path),
            "{{}}{{WS1}}{{}}{{CN=WS1,OU=Sales (EU),DC=corp,DC=test}}{{}}{{}}{{}}{{Enable}}{{}}{{corp.test}}{{}}"
            "{{{02020202-0202-0202-0202-020202020202}}}\r\n");
}

// An empty naming context answers 15 here, while DefineDomainNames sets no status for it. The list
// worker reports the empty name itself. Every failure still creates an empty result file and
// reports count 0.
TEST(NodeObjects, StatusCodesFromTheDirectory) {
  testing::TempFolder temp;
  struct Case {
    const char* name;
    std::function<void(testing::MemoryDirectory&)> change;
    const char* domain;
    const char* status;
  } cases[] = {
      {"root object missing", [](auto& d) { d.default_naming_context.reset(); }, "", "11"},
      {"empty naming context", [](auto& d) { d.default_naming_context = ""; }, "", "15"},
      {"unknown domain", [](auto&) {}, "unknown.test", "12"},
      {"refused domain text", [](auto&) {}, "corp.test/CN=x", "15"},
  };
  for (const Case& c : cases) {
    auto directory = SmallDomain();
    c.change(*directory);
    auto context = ContextOver(std::move(directory));
    Result r = Parse(GetADObjectsListForNode(*context, c.domain, "DC=corp,DC=test", kUsers, 1));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.count, 0u) << c.name;
    EXPECT_EQ(ReadFile(r.path), "") << c.name;  // the result file exists, empty
  }
}

// The row written before the failure stays in the file and is counted, but the status turns to 12.
TEST(NodeObjects, ASearchThatEndsOnAnErrorAnswers12AndKeepsItsLines) {
  testing::TempFolder temp;
  auto directory = SmallDomain();
  directory->domains["corp.test"].fail_after_rows = 1;  // the server drops after one row
  auto context = ContextOver(std::move(directory));
  Result r = Parse(GetADObjectsListForNode(*context, "corp.test", "DC=corp,DC=test", kUsers, 1));
  EXPECT_EQ(r.status, "12");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(ReadFile(r.path), kSmith);
}

// The scan is run directly on a search opened from the context. It still returns true when the
// output file cannot be created, but it counts nothing. line_count is reset so the check sees only
// this scan.
TEST(NodeObjects, OnlyLinesWrittenAreCounted) {
  testing::TempFolder temp;
  auto context = ContextOver(SmallDomain());
  auto search = context->Directory().Open("corp.test");
  context->output_path = temp.Path() + "/gone/result.TMP";  // its folder does not exist
  context->line_count = 0;
  EXPECT_TRUE(ScanADUsersListForNode(*context, "DC=corp,DC=test", *search, 1));
  EXPECT_EQ(context->line_count, 0u);
}

// 65537 is 2^16 + 1, so a count held in 16 bits would wrap to 1.
TEST(NodeObjects, CountsAre32BitsWide) {
  testing::TempFolder temp;
  auto directory = std::make_unique<testing::MemoryDirectory>();
  auto& domain = directory->domains["big.test"];
  domain.naming_context = "DC=big,DC=test";
  for (int i = 0; i < 65537; ++i) {
    domain.entries.push_back(testing::Object("CN=u" + std::to_string(i) + ",DC=big,DC=test", "person", "512", "", "\x07"));
  }
  auto context = ContextOver(std::move(directory));
  Result r = Parse(GetADObjectsListForNode(*context, "big.test", "DC=big,DC=test", kUsers, 0));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 65537u);
}

// The folder is removed after the context has captured it, so creating the result file fails. The
// answer is status 13 joined with errno 2 (ENOENT), an empty path and count 0.
TEST(NodeObjects, UnwritableTemporaryFolderAnswers13WithErrno) {
  testing::TempFolder temp;
  std::string folder = temp.Path() + "/sub";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  setenv("TMPDIR", folder.c_str(), 1);
  auto context = ContextOver(SmallDomain());  // takes the folder once
  rmdir(folder.c_str());
  std::string text = GetADObjectsListForNode(*context, "corp.test", "DC=corp,DC=test", kUsers, 0);
  EXPECT_EQ(text, "{{13-2}}{{}}{{0}}");
}

// Both code pages keep 519 whole characters of the 600. That is 1038 bytes of two-byte "Ж" in
// UTF-8, and 519 single 0xC6 bytes in Cp1251. The context is built directly with the page instead
// of through ContextOver.
TEST(NodeObjects, LongValuesAreCutToWholeCharactersInTheBoundaryCodePage) {
  testing::TempFolder temp;
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "Ж";  // two bytes each in UTF-8
  struct Case {
    platform::CodePage page;
    std::string cut;
  } cases[] = {
      {platform::CodePage::Utf8, long_text.substr(0, 519 * 2)},
      {platform::CodePage::Cp1251, std::string(519, '\xc6')},
  };
  for (const Case& c : cases) {
    auto directory = SmallDomain();
    auto& smith = directory->domains["corp.test"].entries[2];
    smith.columns.push_back({"description", testing::AdsType::CaseIgnoreString, {long_text}});
    auto context = std::make_unique<ToolsContext>(std::move(directory), c.page);
    Result r = Parse(GetADObjectsListForNode(*context, "corp.test", "DC=corp,DC=test", kUsers, 0));
    EXPECT_EQ(r.count, 1u);
    EXPECT_NE(ReadFile(r.path).find("{{Smith, John}}{{" + c.cut + "}}{{CN=Smith"), std::string::npos);
  }
}

// The node must equal a whole trailing run of the DN's components, with exact letter case, and
// must be shorter than the DN. A node given with a plain comma matches an escaped one in the DN,
// but a node given with the backslash does not.
TEST(NodeTest, WholeRelativeNamesCaseSensitive) {
  testing::TempFolder temp;
  auto context = ContextOver(SmallDomain());
  struct Case {
    const char* dn;
    const char* node;
    bool below;
  } cases[] = {
      {"CN=a,OU=Staff,OU=Corp,DC=x", "OU=Staff,OU=Corp,DC=x", true},
      {"CN=a,OU=Eng,OU=Staff,OU=Corp,DC=x", "OU=Staff,OU=Corp,DC=x", true},   // whole subtree
      {"CN=a,OU=Staff,OU=Corp,DC=x", "DC=x", true},
      {"CN=a,OU=Staff,OU=Corp,DC=x", "U=Staff,OU=Corp,DC=x", false},          // not a whole name
      {"CN=a,OU=Staff,OU=Corp,DC=x", "ou=staff,ou=corp,dc=x", false},          // letter case
      {"CN=a,OU=Staff,OU=Corp,DC=x", "", false},
      {"OU=Staff,OU=Corp,DC=x", "OU=Staff,OU=Corp,DC=x", false},               // the node itself
      {"CN=Smith\\, John,OU=Sales,DC=x", "OU=Sales,DC=x", true},
      {"CN=a,OU=Smith\\, John,DC=x", "OU=Smith, John,DC=x", true},             // given without backslash
      {"CN=a,OU=Smith\\, John,DC=x", "OU=Smith\\, John,DC=x", false},
      {"CN=Trick\\,OU=Staff,OU=Corp,DC=x", "OU=Staff,OU=Corp,DC=x", false},    // a comma in the name is no parent
  };
  for (const Case& c : cases) EXPECT_EQ(IsBelowNode(c.dn, c.node, *context), c.below) << c.dn << " | " << c.node;
}

}  // namespace
}  // namespace fnk::tools

namespace fnk::tools {
namespace {

// The cache key skips RDN types other than DC, CN and OU; the lookup must
// read the object that key names, or the next object with the same key
// inherits the wrong GUID.
TEST(ParentGuid, KeyAndLookupNameTheSameObject) {
  using testing::Object;
  // The directory is built by hand so that an O= object sits between the domain and the user.
  auto directory = std::make_unique<directory::MemoryDirectory>();
  directory->default_naming_context = "DC=corp,DC=test";
  directory::MemoryDirectory::Domain& domain = directory->domains["corp.test"];
  domain.naming_context = "DC=corp,DC=test";
  domain.entries = {
      Object("DC=corp,DC=test", "domainDNS", "", "\x01", ""),
      Object("O=Org,DC=corp,DC=test", "organization", "", "\x0A", "\x01"),
      Object("OU=Sales,DC=corp,DC=test", "organizationalUnit", "", "\x0B", ""),
  };
  auto context = testing::ContextOver(std::move(directory));
  // One search is shared by all three lookups, and the context's cache carries over between cases,
  // which the second case relies on.
  auto search = context->Directory().Open("corp.test");
  ASSERT_TRUE(search);
  const std::string domain_guid = "{01010101-0101-0101-0101-010101010101}";
  // The first lookup stores the domain's GUID under key DC=corp,DC=test. The second DN maps to
  // that same key, so it reads the cached value, not OU=Sales's own GUID.
  struct Case {
    const char* dn;
    std::string guid;
  } cases[] = {
      {"CN=u,O=Org,DC=corp,DC=test", domain_guid},  // O= is passed over: the parent by name is the domain
      {"OU=Sales,DC=corp,DC=test", domain_guid},    // from the cache: still the domain's GUID
      {"CN=v,OU=Sales,DC=corp,DC=test", "{0B0B0B0B-0B0B-0B0B-0B0B-0B0B0B0B0B0B}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get_parent_node_guid(*context, search.get(), c.dn, c.dn), c.guid) << c.dn;
}

}  // namespace
}  // namespace fnk::tools
