// The field-set outputs over the in-memory directory: the failure paths and
// value rules that a live server cannot be made to show on demand.
#include <gtest/gtest.h>

#include <array>

#include "fieldsets/field_set.hpp"
#include "fieldsets/fieldset_lines.hpp"
#include "fieldsets/macro_form.hpp"
#include "fieldsets/objects_override.hpp"
#include "fieldsets/schema_attributes.hpp"
#include "list_result.hpp"
#include "memory_fixture.hpp"
#include "network/default_domain.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using directory::AdsType;
using directory::Entry;
using testing::ContextOver;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::SmallDomain;

// Adds two computers to the small in-memory domain, in the same OU that WS1 sits in, so a walk of
// that node returns three rows. The WS2 description packs a tab, doubled braces, a ${CN}$ text, a
// CR LF and a percent sign into one value, so that every output rule shows in a single line. WS3
// differs from WS2 in its third value: 4098 has the 2 bit that 4096 lacks, and WS3 is the row
// written as Disable.
std::unique_ptr<directory::MemoryDirectory> WithComputers() {
  auto d = SmallDomain();
  auto& entries = d->domains["corp.test"].entries;
  entries.push_back(testing::Object("CN=WS2,OU=Sales (EU),DC=corp,DC=test", "computer", "4096", "\x06", "\x02"));
  entries.back().columns.push_back(
      {"description", AdsType::CaseIgnoreString, {"tab\there {{braces}} ${CN}$ line\r\nbreak 100%"}});
  entries.push_back(testing::Object("CN=WS3,OU=Sales (EU),DC=corp,DC=test", "computer", "4098", "\x07", "\x02"));
  return d;
}

// Each format text is parsed for its $name$ macros and becomes one unnamed field. BuildArray runs
// once, after all the fields are added; a set whose array is cleared again answers "23", as the
// third test shows.
FieldSet Computers(const std::vector<std::string>& formats) {
  FieldSet set(FieldKind::Computers);
  for (const std::string& text : formats) {
    MacroForm form;
    ParseFormatMacros(text, form);
    set.AddField("", "", form.format, form.names);
  }
  set.BuildArray();
  return set;
}

TEST(FieldSetLines, ComputersValuesRulesAndState) {
  testing::TempFolder temp;
  auto context = ContextOver(WithComputers());
  FieldSet set = Computers({"$cn$", "$description$", "$userAccountControl$", "$distinguishedName$"});
  Result r = Parse(GetADObjectsListForNode_fset(*context, set, "corp.test", "OU=Sales (EU),DC=corp,DC=test", 1));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 3u);
  // Inside a value, doubled braces collapse to single ones and the CR LF is dropped
  // ("line\r\nbreak" becomes "linebreak"). The tab, the ${CN}$ text and the percent sign stay as
  // they are. An absent description gives an empty "{{}}" field, and every line ends in CR LF.
  EXPECT_EQ(ReadFile(r.path),
            "{{WS1}}{{}}{{Enable}}{{CN=WS1,OU=Sales (EU),DC=corp,DC=test}}\r\n"
            "{{WS2}}{{tab\there {braces} ${CN}$ linebreak 100%}}{{Enable}}{{CN=WS2,OU=Sales (EU),DC=corp,DC=test}}\r\n"
            "{{WS3}}{{}}{{Disable}}{{CN=WS3,OU=Sales (EU),DC=corp,DC=test}}\r\n");
  // With 0 the walk leaves out WS3, so two lines remain.
  r = Parse(GetADObjectsListForNode_fset(*context, set, "corp.test", "OU=Sales (EU),DC=corp,DC=test", 0));
  EXPECT_EQ(r.count, 2u);
  // no distinguishedName macro: no line
  FieldSet no_dn = Computers({"$cn$"});
  r = Parse(GetADObjectsListForNode_fset(*context, no_dn, "corp.test", "DC=corp,DC=test", 1));
  EXPECT_EQ(r.status, "0");
  // Without a distinguishedName field the walk still answers "0", only with no lines counted.
  EXPECT_EQ(r.count, 0u);
}

TEST(FieldSetLines, AWalkThatEndsOnAnErrorAnswers12AndKeepsItsLines) {
  testing::TempFolder temp;
  auto directory = WithComputers();
  directory->domains["corp.test"].fail_after_rows = 1;  // the server drops after WS1
  auto context = ContextOver(std::move(directory));
  FieldSet set = Computers({"$cn$", "$distinguishedName$"});
  Result r = Parse(GetADObjectsListForNode_fset(*context, set, "corp.test", "DC=corp,DC=test", 1));
  // A walk cut short answers "12", yet the count and the file keep the WS1 line that was written
  // before the drop.
  EXPECT_EQ(r.status, "12");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(ReadFile(r.path), "{{WS1}}{{CN=WS1,OU=Sales (EU),DC=corp,DC=test}}\r\n");
}

TEST(FieldSetLines, UnusableSetsAnswer23WithoutAFile) {
  testing::TempFolder temp;
  auto context = ContextOver(WithComputers());
  FieldSet empty(FieldKind::Users);
  EXPECT_EQ(GetParametersForADUsersListWorker_fset(*context, empty, "", "{{S-1-5-18}}", 1), "{{23}}");
  FieldSet set = Computers({"$cn$", "$distinguishedName$"});
  set.ClearArray();
  EXPECT_EQ(GetADObjectsListForNode_fset(*context, set, "", "DC=corp,DC=test", 1), "{{23}}");
  // The folder stays empty, so neither "23" path creates an output file.
  EXPECT_TRUE(temp.Files().empty());
}

// The default domain with its crossRef and a schema of three classes.
std::unique_ptr<directory::MemoryDirectory> WithSchema() {
  // The crossRef ties the naming context DC=corp,DC=test to the name CORP. The three classSchema
  // entries form the chain computer, user, top, each with one system-mandatory attribute.
  auto d = SmallDomain();
  auto& entries = d->domains["corp.test"].entries;
  Entry cross;
  cross.dn = "CN=CORP,CN=Partitions,CN=Configuration,DC=corp,DC=test";
  cross.columns = {{"objectClass", AdsType::CaseIgnoreString, {"top", "crossRef"}},
                   {"nCName", AdsType::DnString, {"DC=corp,DC=test"}},
                   {"nETBIOSName", AdsType::CaseIgnoreString, {"CORP"}}};
  entries.push_back(cross);
  for (auto [name, parent, must] : {std::array<const char*, 3>{"top", "top", "objectClass"},
                                    std::array<const char*, 3>{"user", "top", "sAMAccountName"},
                                    std::array<const char*, 3>{"computer", "user", "dNSHostName"}}) {
    Entry e;
    e.dn = std::string("CN=") + name + ",CN=Schema,CN=Configuration,DC=corp,DC=test";
    e.columns = {{"objectClass", AdsType::CaseIgnoreString, {"top", "classSchema"}},
                 {"lDAPDisplayName", AdsType::CaseIgnoreString, {name}},
                 {"subClassOf", AdsType::CaseIgnoreString, {parent}},
                 {"systemMustContain", AdsType::CaseIgnoreString, {must}}};
    entries.push_back(e);
  }
  return d;
}

// Kind 1 gets user's closure (objectClass from top, plus sAMAccountName), and kind 2 gets
// computer's closure, which adds dNSHostName. The counters show one open of the directory serving
// both the domain check and the schema read, with no separate read of the root object.
TEST(SchemaAttributes, OneOpenServesTheDomainCheckTheNamesAndTheClasses) {
  testing::TempFolder temp;
  auto directory = WithSchema();
  directory::MemoryDirectory* raw = directory.get();
  auto context = ContextOver(std::move(directory));
  std::vector<FieldListEntry> list;
  DefaultDomain domain(context->Directory());
  EXPECT_EQ(Get_user_computer_attributes_list(*context, domain, true, list).substr(0, 5), "{{0}}");
  std::vector<std::string> names;
  for (const FieldListEntry& entry : list) names.push_back(std::to_string(entry.kind) + entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1objectClass", "1sAMAccountName", "2dNSHostName", "2objectClass",
                                             "2sAMAccountName"}));
  EXPECT_EQ(raw->opens, 1);
  EXPECT_EQ(raw->root_reads, 0);
  // the override checks the domain and reads the schema on one open as well
  EXPECT_EQ(SetSourceDataFieldsListForObjects(*context, ""), "{{0}}");
  // The override call opens once more, so opens goes from 1 to 2 while root_reads stays at 0.
  EXPECT_EQ(raw->opens, 2);
  EXPECT_EQ(raw->root_reads, 0);
}

TEST(ObjectsOverride, ApplyAndReport) {
  std::vector<FieldListEntry> schema = {{1, "mail", "MAIL"}, {1, "telephoneNumber", "TELEPHONENUMBER"},
                                        {2, "cn", "CN"}, {1, "sn", "SN"}};
  FieldSet users(FieldKind::Users), computers(FieldKind::Computers);
  users.BuildDefault();
  computers.BuildDefault();
  std::vector<OverrideSection> sections = {{"USER", "mail", "$foo$ $FOO$ $foo$"},
                                           {"user", "MAIL", "$mail$ ($telephoneNumber$)"},
                                           {"DEPARTM", "cn", "$cn$/$cn$ $sn$"},
                                           {"DEPARTM", "cn", "$cn$/$cn$"},
                                           {"USER", "Domain", "$sn$"},
                                           {"OTHER", "mail", "$x$"},
                                           {"USER", "EmailAddress", "$mail$"}};
  std::vector<FieldListEntry> refused;
  // Section and field names match without regard to case, and a later accepted section replaces an
  // earlier one. The "user"/"MAIL" section sets field 3 after "USER"/"mail" was refused for foo
  // and FOO, which are not in the schema; the schema's third column gives the ${MAIL}$ form.
  // DEPARTM edits the computers set: sn, kind 1 only, is refused, while the second cn section
  // lands on field 12. OTHER is dropped without a refusal.
  ApplyOverride(sections, schema, users, computers, refused);
  // DEPARTM comes before USER, and the repeated $foo$ is named once.
  EXPECT_EQ(RefusalReport(refused, 2599), "{{26}}{{DEPARTM=sn}}{{USER=foo, FOO}}");
  EXPECT_EQ(users.defs[3].format, "${MAIL}$ (${TELEPHONENUMBER}$)");
  EXPECT_EQ(users.columns.size(), 23u);
  EXPECT_EQ(users.array.size(), 23u);
  EXPECT_EQ(computers.defs[12].format, "${CN}$/${CN}$");
  EXPECT_EQ(computers.defs[1].format, "${CN}$");
  // The Domain field keeps its domain flag while taking the $sn$ format.
  EXPECT_TRUE(users.defs[12].domain);
  EXPECT_EQ(users.defs[12].format, "${SN}$");
  EXPECT_TRUE(users.IsUsable() && computers.IsUsable());
  // a long report keeps whole names and closes every field
  std::vector<FieldListEntry> many;
  // Odd i gives kind 1 and even i gives kind 2, so the DEPARTM part lists attribute0, attribute2
  // and so on. The 400 names cannot all fit in 2599 bytes; the checks below show that the cut
  // falls between whole names and that the last field is still closed.
  for (int i = 0; i < 400; ++i) many.push_back({i % 2 ? 1 : 2, "attribute" + std::to_string(i), ""});
  const std::string report = RefusalReport(many, 2599);
  EXPECT_LE(report.size(), 2599u);
  EXPECT_EQ(report.substr(report.size() - 2), "}}");
  EXPECT_EQ(report.rfind("{{26}}{{DEPARTM=attribute0, attribute2, ", 0), 0u);
  const std::size_t last = report.rfind(", ");
  EXPECT_EQ(report.substr(last + 2, 9), "attribute");
  EXPECT_EQ(report.find(", }}"), std::string::npos);
}

}  // namespace
}  // namespace fnk::tools
