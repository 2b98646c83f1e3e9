// The network-resource exports through dlopen over browse lists that no Samba
// server hands out, served by the stand-in libsmbclient: names with blanks at
// their ends, quotes, tabs and line breaks, an entry larger than the
// enumeration budget, an output folder swapped during the walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fnk_sa_library.hpp"
#include "ini_nodes.hpp"
#include "standin_browse_list.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

using testing::BrowseEntry;
using testing::ReadFile;

using testing::Node;

// The records as a host reads them, in any order; duplicates counted.
std::multiset<Node> ReadRecords(const std::string& path) {
  const std::vector<Node> nodes = testing::ReadNodes(path);
  return std::multiset<Node>(nodes.begin(), nodes.end());
}

const char kNetwork[] = "Microsoft Windows Network";

// Workgroups and servers whose names a reader trims or unquotes, a name with a
// line break, a huge comment, and shares that are never recorded.
std::vector<BrowseEntry> HostileList() {
  return {
      {"", 1, "'WG'", ""},
      {"", 1, " SPACED ", ""},
      {"", 1, "\"DQ\"", ""},
      {"", 1, "WG2", ""},
      {"'WG'", 2, "SRV ", " comment with blanks "},
      {"'WG'", 2, "SRV", "plain"},
      {"'WG'", 2, "'Q'", "'quoted'"},
      {"'WG'", 2, "HUGE", std::string(17000, 'c')},
      {"'WG'", 2, "AFTER-HUGE", ""},
      {" SPACED ", 2, "\tTAB\t", "\t"},
      {"\"DQ\"", 2, "\"", "\""},
      {"WG2", 2, "LINE\nBREAK", "cr\rlf"},
      {"SRV ", 3, "share", "never listed"},
  };
}

std::multiset<Node> HostileRecords() {
  return {
      {kNetwork, "6", "Root", ""},
      {"'WG'", "1", kNetwork, ""},
      {" SPACED ", "1", kNetwork, ""},
      {"\"DQ\"", "1", kNetwork, ""},
      {"WG2", "1", kNetwork, ""},
      {"\\\\SRV ", "2", "'WG'", " comment with blanks "},
      {"\\\\SRV", "2", "'WG'", "plain"},
      {"\\\\'Q'", "2", "'WG'", "'quoted'"},
      {"\\\\AFTER-HUGE", "2", "'WG'", ""},
      {"\\\\\tTAB\t", "2", " SPACED ", "\t"},
      {"\\\\\"", "2", "\"DQ\"", "\""},
      {"\\\\LINE BREAK", "2", "WG2", "cr lf"},
  };
}

class StandinNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = folder_.Path() + "/browse.list";
    log_ = folder_.Path() + "/browse.log";
    testing::WriteBrowseList(list_, HostileList());
    testing::UseStandinSmbClient(list_, log_);
  }

  testing::TestFolder folder_;
  std::string list_, log_;
  testing::FnkSaLibrary lib_;
};

// The continuation passes settle: what a pass wrote, the next reads back as
// known, so the passes end with 0 and every resource is recorded once.
TEST_F(StandinNetwork, ContinuationPassesOverAHostileListEndWithZero) {
  const std::size_t total = HostileRecords().size();
  for (int max_new : {1000, 4, 0}) {
    SCOPED_TRACE(max_new);
    const std::string ini = lib_.GetWindowsNetworkResToINI(max_new);
    ASSERT_EQ(ini, folder_.Output() + "/FN2.TMP");
    std::size_t recorded = ReadRecords(ini).size();
    std::vector<int> counts;
    // Each pass before the end adds at least one; two more answer 0.
    for (std::size_t pass = 0; pass < total + 2; ++pass) {
      counts.push_back(lib_.GetNextWindowsNetworkResToINI(max_new));
      recorded += static_cast<std::size_t>(counts.back());
      if (counts.size() >= 2 && counts.back() == 0 && counts[counts.size() - 2] == 0) break;
    }
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.back(), 0);
    EXPECT_EQ(counts[counts.size() - 2], 0);
    EXPECT_EQ(recorded, total) << ::testing::PrintToString(counts);
    EXPECT_EQ(ReadRecords(ini), HostileRecords());
  }
}

// Only the top, the network and the workgroups are listed: never a server.
TEST_F(StandinNetwork, TheWalkListsNoServer) {
  ASSERT_NE(std::string(lib_.GetWindowsNetworkResToINI(1000)), "");
  std::set<std::string> urls;
  std::istringstream lines(ReadFile(log_));
  for (std::string line; std::getline(lines, line);) urls.insert(line);
  EXPECT_EQ(urls, (std::set<std::string>{"smb://", "smb://%27WG%27", "smb://%20SPACED%20", "smb://%22DQ%22",
                                         "smb://WG2"}));
}

// The output folder swapped for a link while a pass walks the network: the
// pass writes into the folder it checked, the link's target gets nothing.
TEST_F(StandinNetwork, AFolderSwappedDuringThePassReceivesNothing) {
  struct Case {
    const char* name;
    bool first;
  } cases[] = {{"first pass", true}, {"continuation pass", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestFolder folder;
    const std::string other = folder.Path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    ASSERT_EQ(chmod(other.c_str(), 0777), 0);
    if (!c.first) {
      ASSERT_NE(std::string(lib_.GetWindowsNetworkResToINI(1)), "");
    }
    setenv("FNK_STANDIN_SWAP", (folder.Output() + ":" + other).c_str(), 1);
    if (c.first) {
      EXPECT_EQ(std::string(lib_.GetWindowsNetworkResToINI(1000)), folder.Output() + "/FN2.TMP");
    } else {
      EXPECT_EQ(lib_.GetNextWindowsNetworkResToINI(1000), static_cast<int>(HostileRecords().size()) - 2);
    }
    unsetenv("FNK_STANDIN_SWAP");
    EXPECT_TRUE(testing::FileNames(other).empty());
    EXPECT_EQ(ReadRecords(folder.Output() + ".moved/FN2.TMP"), HostileRecords());
    // Afterwards the link stands where the folder was: refused.
    EXPECT_EQ(std::string(lib_.GetWindowsNetworkResToINI(1000)), "");
    EXPECT_EQ(lib_.GetNextWindowsNetworkResToINI(1000), 0);
    EXPECT_TRUE(testing::FileNames(other).empty());
  }
}

}  // namespace
}  // namespace fnk::sa
