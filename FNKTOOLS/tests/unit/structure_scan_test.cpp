// The structure scan over a tree held in memory: the lines, the codes and
// the per-scan files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "list_result.hpp"
#include "structure_fixture.hpp"
#include "structure/structure_scan.hpp"
#include "structure/structure_threads.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using testing::GuidOf;
using testing::LoadedContext;
using testing::Parse;
using testing::ReadFile;
using testing::TempFolder;
using testing::TreeDomain;

// Builds one expected output record: GUID, parent GUID (empty when parent is 0, as for the root),
// name, distinguished name and a fixed timestamp, each in double braces, ending in CR LF; for
// example Line(6, 1, ...) puts the GUID of 6 first and that of 1 second.
std::string Line(char guid, char parent, const std::string& name, const std::string& dn) {
  return "{{" + GuidOf(guid) + "}}{{" + (parent ? GuidOf(parent) : "") + "}}{{" + name + "}}{{" + dn +
         "}}{{20221208124813}}\r\n";
}

// The expected text fixes the exact order of all eleven lines, including Inner before its parent
// Outer and Lost, whose parent 4 has no line of its own.
TEST(StructureScan, WritesTheTreeInPlacementOrder) {
  TempFolder temp;
  auto context = LoadedContext(TreeDomain());
  const std::string result = RunStructureScan(*context, "corp.test");
  testing::Result r = Parse(result);
  EXPECT_EQ(r.status, "0");
  // The output file must lie inside the temporary folder of this test.
  EXPECT_EQ(r.path.compare(0, temp.Path().size(), temp.Path()), 0);
  const std::string b = ",DC=corp,DC=test";
  const std::string expected = Line(1, 0, "corp", "DC=corp,DC=test") + Line(6, 1, "A", "OU=A" + b) +
                               Line(11, 6, "Smith, John", "OU=Smith, John,OU=A" + b) +
                               Line(10, 6, "Sub", "OU=Sub,OU=A" + b) + Line(5, 1, "b", "OU=b" + b) +
                               Line(8, 7, "Inner", "CN=Inner,CN=Outer,OU=b" + b) +
                               Line(7, 5, "Outer", "CN=Outer,OU=b" + b) + Line(12, 1, "Br{a}ce", "OU=Brace" + b) +
                               Line(2, 1, "Builtin", "CN=Builtin" + b) + Line(3, 1, "Users", "CN=Users" + b) +
                               Line(9, 4, "Lost", "OU=Lost,CN=System" + b);
  EXPECT_EQ(ReadFile(r.path), expected);
  EXPECT_EQ(r.count, 11u);
  // After the scan the loading thread is no longer registered in the thread records.
  EXPECT_FALSE(context->thread_records->IsRegistered(context->loading_thread_id));
  // The default domain gives the same lines.
  testing::Result again = Parse(RunStructureScan(*context, ""));
  // An empty domain text scans the default domain and gives the same lines, but in a new file, so
  // every scan writes its own file.
  EXPECT_EQ(ReadFile(again.path), expected);
  EXPECT_NE(again.path, r.path);
}

// Each case arranges the directory and checks the status code and the node count, including a pass
// that fails after one row yet still reports and keeps four nodes under code 12.
TEST(StructureScan, CodesFromTheConditions) {
  struct Case {
    const char* what;
    std::string domain;
    std::function<void(directory::MemoryDirectory&, TempFolder&)> arrange;
    std::string status;
    unsigned long count;
  };
  const Case cases[] = {
      {"no root object", "", [](auto& d, auto&) { d.default_naming_context.reset(); }, "11", 0},
      {"an empty naming context", "", [](auto& d, auto&) { d.default_naming_context = ""; }, "15", 0},
      {"a refused domain text", "a b(c)*", [](auto&, auto&) {}, "15", 0},
      {"an unknown domain", "other.test", [](auto&, auto&) {}, "12", 0},
      {"a domain that lists no node", "empty.test",
       [](auto& d, auto&) { d.domains["empty.test"].naming_context = "DC=empty,DC=test"; }, "0", 0},
      {"a pass ending on an error keeps its nodes", "corp.test",
       [](auto& d, auto&) { d.domains["corp.test"].fail_after_rows = 1; }, "12", 4},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    auto directory = TreeDomain();
    c.arrange(*directory, temp);
    auto context = LoadedContext(std::move(directory));
    testing::Result r = Parse(RunStructureScan(*context, c.domain));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.count, c.count) << c.what;
    struct stat st {};
    // The output file exists even when the scan ends with an error code.
    EXPECT_EQ(stat(r.path.c_str(), &st), 0) << c.what << ": the output file stays";
    std::string text = ReadFile(r.path);
    // The file holds exactly count lines, since each line ends in a newline; a failed pass leaves
    // only the lines it wrote.
    EXPECT_EQ(static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n')), c.count) << c.what;
  }
}

// Pointing the temporary folder at a subfolder that does not exist makes the output file fail,
// giving an empty path and a count of zero.
TEST(StructureScan, AnOutputFileThatCannotBeCreatedGives13) {
  TempFolder temp;
  auto context = LoadedContext(TreeDomain());
  context->temp_folder = temp.Path() + "/missing/";
  const std::string result = RunStructureScan(*context, "corp.test");
  EXPECT_EQ(result, "{{13-2}}{{}}{{0}}");
}

// A scan built with a key that was never registered returns 30 at once and creates no file at all.
TEST(StructureScan, AnUnregisteredKeyGives30) {
  TempFolder temp;
  auto context = LoadedContext(TreeDomain());
  StructureScan scan(*context, 123456, temp.Path() + "/", nullptr);
  EXPECT_EQ(scan.GetADStructureWithObjectGUID("corp.test"), "{{30}}{{}}{{0}}");
  EXPECT_TRUE(temp.Files().empty());
}

// Gives the Users entry an escaped comma in its fourth column; with clean_flag set, the line still
// holds the backslash, so the clean switch leaves structure lines as they are.
TEST(StructureScan, TheSharedCleanSwitchDoesNotTouchStructureLines) {
  TempFolder temp;
  auto directory = TreeDomain();
  for (directory::Entry& e : directory->domains["corp.test"].entries) {
    if (e.dn.compare(0, 8, "CN=Users") == 0) e.columns[3].values = {"Us\\,ers"};
  }
  auto context = LoadedContext(std::move(directory));
  context->clean_flag = true;
  testing::Result r = Parse(RunStructureScan(*context, "corp.test"));
  EXPECT_NE(ReadFile(r.path).find("{{Us\\,ers}}"), std::string::npos);
}

}  // namespace
}  // namespace fnk::tools
