// Two host threads against one library, which the header forbids: a first
// and a continuation pass at once (they clear and walk the same table). The
// exports run one after another; nothing tears (label "concurrency": TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "fnk/platform/profile.hpp"
#include "fnk_sa_library.hpp"
#include "standin_browse_list.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

TEST(ExportsFromTwoThreads, FirstAndContinuationPassesForTwoHundredRounds) {
  testing::TestFolder folder;
  std::vector<testing::BrowseEntry> list = {{"", 1, "WG", ""}, {"", 1, "OTHER", ""}};
  for (int i = 0; i < 40; ++i) list.push_back({i % 2 ? "WG" : "OTHER", 2, "SRV-" + std::to_string(i), "c"});
  testing::WriteBrowseList(folder.Path() + "/browse.list", list);
  testing::UseStandinSmbClient(folder.Path() + "/browse.list", "/dev/null");
  const int total = 1 + 2 + 40;
  const std::string ini = folder.Output() + "/FN2.TMP";
  testing::FnkSaLibrary lib;

  constexpr int kRounds = 200;
  std::atomic<int> bad_first{0}, bad_next{0};
  // Only one thread uses the result buffer, which a later call overwrites.
  std::thread first([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (std::string(lib.GetWindowsNetworkResToINI(1000)) != ini) ++bad_first;
    }
  });
  std::thread next([&] {
    for (int i = 0; i < kRounds; ++i) {
      const int n = lib.GetNextWindowsNetworkResToINI(1000);
      if (n != 0 && n != total) ++bad_next;
    }
  });
  first.join();
  next.join();
  EXPECT_EQ(bad_first.load(), 0);
  EXPECT_EQ(bad_next.load(), 0);

  platform::ProfileFile file;
  ASSERT_TRUE(file.Load(ini));
  std::set<std::string> names;
  for (int i = 0; i < total; ++i) names.insert(file.Get("NETWORK", std::to_string(i) + "NODENAME"));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(file.Get("NETWORK", std::to_string(total) + "NODENAME", "none"), "none");
  EXPECT_EQ(lib.GetNextWindowsNetworkResToINI(1000), 0);
}

}  // namespace
}  // namespace fnk::sa
