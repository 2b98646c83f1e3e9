// The structure exports and the node paths through the C interface (dlopen
// in a host process) against the test domain controller. The expected lines
// come from ldapsearch of the four filters, ordered by a plain reference of
// the placement rule. Skips without the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "dc_host.hpp"
#include "list_result.hpp"
#include "order_reference.hpp"

namespace fnk::tools {
namespace {

using directory::testing::DcSetting;
using testing::Base;
using testing::Host;
using testing::LdifRecord;
using testing::Parse;
using testing::ReadFile;
using testing::TempFolder;

// Runs every structure filter below the base, pools the records and lets StructureOrder put them
// in the placement order that the exports must reproduce.
std::vector<DirectoryNode> ServerNodes() {
  std::vector<LdifRecord> records;
  for (const char* filter : testing::kStructureFilters) {
    for (LdifRecord& r : testing::LdapSearch(Base(), filter, {"objectGUID", "parentGUID", "name", "whenChanged"})) {
      records.push_back(std::move(r));
    }
  }
  return testing::StructureOrder(records);
}

std::vector<std::string> ExpectedLines(const std::vector<DirectoryNode>& ordered) {
  return testing::StructureLines(ordered);
}

// The lines of a result file in their order.
std::vector<std::string> FileLines(const std::string& path) { return testing::OrderedLines(ReadFile(path)); }

// Returns the DN's position in the order, or ordered.size() when the DN is not there at all.
std::size_t At(const std::vector<DirectoryNode>& ordered, const std::string& dn) {
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (ordered[i].distinguished_name == dn) return i;
  }
  return ordered.size();
}

class DcStructure : public ::testing::Test {
 protected:
  void SetUp() override { FNK_REQUIRE_TEST_DC(); }
};

TEST_F(DcStructure, TheTreeAsTheServerListsIt) {
  const std::vector<DirectoryNode> ordered = ServerNodes();
  // The fixture's corners are where the rule puts them.
  const std::string b = "," + Base();
  ASSERT_LT(At(ordered, "OU=A" + b), At(ordered, "OU=b" + b));
  // OU=b's nested containers follow it directly: Inner first, then its parent Outer.
  EXPECT_EQ(At(ordered, "CN=Inner,CN=Outer,OU=b" + b), At(ordered, "OU=b" + b) + 1);
  EXPECT_EQ(At(ordered, "CN=Outer,OU=b" + b), At(ordered, "OU=b" + b) + 2);
  // CN=Lost is placed last, while its container CN=Hidden Box has no place in the order; At
  // returns size() for it.
  EXPECT_EQ(At(ordered, "CN=Lost,CN=Hidden Box" + b), ordered.size() - 1);
  EXPECT_EQ(At(ordered, "CN=Hidden Box" + b), ordered.size());

  TempFolder temp;
  Host host(temp);
  const std::string dns = DcSetting("FNK_DC_DNS_DOMAIN");
  // No domain, an empty domain, the DNS name and the base DN must all give the same file.
  auto results = host.Run({{"structure"}, {"structure-from", ""}, {"structure-from", dns}, {"structure-from", Base()}});
  ASSERT_EQ(results.size(), 4u);
  for (const std::string& result : results) {
    testing::Result r = Parse(result);
    EXPECT_EQ(r.status, "0") << result;
    EXPECT_EQ(FileLines(r.path), ExpectedLines(ordered)) << result;
    // The count equals the number of nodes the server lists, one line per node.
    EXPECT_EQ(r.count, ordered.size());
  }
}

TEST_F(DcStructure, CodesFromRealConditions) {
  TempFolder temp;
  {
    Host host(temp);
    host.Set("FNKTOOLS_LDAP_URI", "ldap://127.0.0.1:9");  // nothing answers there
    EXPECT_EQ(Parse(host.Run1({"structure"})).status, "11");
  }
  Host host(temp);
  // A domain the host does not know gives "12", and a malformed domain text gives "15".
  auto results = host.Run({{"structure-from", "other.example"}, {"structure-from", "bad domain*"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(Parse(results[0]).status, "12");
  EXPECT_EQ(Parse(results[1]).status, "15");
  std::string folder = temp.Path() + "/gone";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Host unwritable(temp);
  unwritable.Set("TMPDIR", folder);
  auto gone = unwritable.Run({{"rmdir", folder}, {"structure"}});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], "{{13-2}}{{}}{{0}}");
}

// Eight steps give seven lines, so one step prints nothing. The failed worker's result comes back
// wrapped in an extra pair of braces.
TEST_F(DcStructure, Workers) {
  TempFolder temp;
  Host host(temp);
  auto results = host.Run({{"start", ""}, {"wait", "last"}, {"status", "abc"}, {"kill", "last"}, {"status", "last"},
                           {"start", "other.example"}, {"wait", "last"}, {"structure"}});
  ASSERT_EQ(results.size(), 7u);
  // Starting a worker answers with a line that begins "0;".
  EXPECT_EQ(results[0].compare(0, 2, "0;"), 0);
  testing::Result worker = Parse(results[1]);
  EXPECT_EQ(worker.status, "0");
  EXPECT_EQ(FileLines(worker.path), ExpectedLines(ServerNodes()));
  // Status "abc" names no worker and gives "{{30}}", as does asking after the worker was killed.
  EXPECT_EQ(results[2], "{{30}}");
  EXPECT_EQ(results[3], "{{30}}");
  ASSERT_EQ(results[5].compare(0, 8, "{{{{12}}"), 0) << results[5];
  // Strips the outer "{{" and "}}" so the inner result can be parsed to recover its path.
  testing::Result failed = Parse(results[5].substr(2, results[5].size() - 4));
  EXPECT_EQ(results[5], "{{{{12}}{{" + failed.path + "}}{{0}}}}");
  EXPECT_EQ(Parse(results[6]).status, "0");
}

TEST_F(DcStructure, TheHostExitingDuringAScanEndsInBoundedTime) {
  TempFolder temp;
  Host host(temp);
  // LeakSanitizer's exit-time check stops the world while the worker may still be
  // inside the directory client; its tracer can crash there, which says nothing
  // about this library. The point here is the bounded exit.
  host.Set("ASAN_OPTIONS", "detect_leaks=0");
  auto begin = std::chrono::steady_clock::now();
  auto results = host.Run({{"start", ""}});  // the host ends at once
  ASSERT_EQ(results.size(), 1u);
  // The whole run, including the host's exit while its worker may still be scanning, must finish
  // within ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

// Passes all GUIDs joined into one argument and expects one brace field per GUID, in the same
// order, holding NodePath of its DN.
TEST_F(DcStructure, NodePathsOfTheServersGuids) {
  const std::vector<DirectoryNode> nodes = ServerNodes();
  std::string guids, expected;
  for (const DirectoryNode& n : nodes) {
    guids += n.object_guid;
    expected += "{{" + testing::NodePath(n.distinguished_name) + "}}";
  }
  // Checks that the fixture's nested containers are among the nodes, so the path form is really
  // exercised.
  ASSERT_NE(expected.find("{{b / Outer / Inner}}"), std::string::npos);
  TempFolder temp;
  Host host(temp);
  // A GUID no object carries: joined with a real one it yields an empty field, while alone, or
  // with an unknown domain, the line is empty.
  const std::string missing = "{00000000-0000-0000-0000-000000000001}";
  auto results = host.Run({{"paths", "", guids}, {"paths", DcSetting("FNK_DC_DNS_DOMAIN"), missing + nodes[1].object_guid},
                           {"paths", "", missing}, {"paths", "other.example", guids}});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], expected);
  EXPECT_EQ(results[1], "{{}}{{" + testing::NodePath(nodes[1].distinguished_name) + "}}");
  EXPECT_EQ(results[2], "");
  EXPECT_EQ(results[3], "");
}

// A worker scan and a scan on the calling thread each leave their own trace and copy, but only
// when TraceOn was called.
TEST_F(DcStructure, TracesOfWorkersAndOfTheLoadingThread) {
  TempFolder temp;
  testing::HostCopy program;
  {
    Host host(temp, program.Path());
    host.Run({{"start", ""}, {"wait", "last"}, {"structure"}});
    EXPECT_EQ(testing::CountPrefix(temp, "_A"), 0);
  }
  program.TraceOn();
  Host host(temp, program.Path());
  auto results = host.Run({{"start", ""}, {"wait", "last"}, {"structure"}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(testing::CountPrefix(temp, "_A"), 4);  // each scan's own trace and copy
  // Both the worker's result and the direct call's result are passed in, so both copies are
  // matched.
  const testing::TraceFiles files =
      testing::CountTraceFiles(temp, "GetADStructureWithObjectGUID", {results[1], results[2]});
  EXPECT_EQ(files.traces, 2);
  EXPECT_EQ(files.copies, 2);
}

}  // namespace
}  // namespace fnk::tools
