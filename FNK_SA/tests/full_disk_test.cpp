// Output on a full file system: every operation whose lines or INI file do
// not all reach the disk reports failure. Runs in a mount namespace of its
// own with a small tmpfs as TMPDIR (needs root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "fnk/testenv/fixture_skip.hpp"
#include "fnk/testenv/small_tmpfs.hpp"
#include "fnk_sa_library.hpp"
#include "fnk/platform/profile.hpp"
#include "resources/resource_passes.hpp"
#include "table_enumerator.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

int Expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok ? 0 : 1;
}

TEST(FullDisk, DroppedLinesAndUnwrittenFilesGiveEmptyResults) {
  const int failures = testenv::OnSmallTmpfs("64k", [](const std::string& dir) {
    setenv("TMPDIR", dir.c_str(), 1);
    testing::FnkSaLibrary lib;
    int failed = 0;
    // Fits: a path. Does not fit: "" (a failed file fills the disk, so the
    // small cases come first).
    std::vector<testing::TableRow> rows = {{"", kDisplayDomain, true, "D", ""}};
    for (int i = 0; i < 3000; ++i) rows.push_back({"D", kDisplayServer, false, "\\\\SERVER" + std::to_string(i), ""});
    testing::TableEnumerator network(rows);
    testing::TableEnumerator small({{"", kDisplayDomain, false, "D", ""}});
    auto table = std::make_unique<NetworkNodeTable>(platform::CodePage::Utf8);
    failed += Expect(std::string(lib.GetDataForIPScan("10.0.0.1", "10.0.0.10", 4)) != "", "small scan list");
    failed += Expect(NetworkResourcesToIni(small, *table, 10000) != "", "small INI, first pass");
    failed += Expect(std::string(lib.GetDataForIPScan("10.0.0.0", "10.0.255.255", 256)) == "", "large scan list");
    failed += Expect(NetworkResourcesToIni(network, *table, 10000) == "", "large INI, first pass");
    failed += Expect(ContinueNetworkResourcesToIni(network, *table, 10000) == 0, "large INI, continuation");
    return failed;
  });
  if (failures == testenv::kNoTmpfs) FNK_FIXTURE_UNAVAILABLE("a tmpfs in a mount namespace needs root");
  EXPECT_EQ(failures, 0);
}

// A continuation pass that cannot write on a full disk leaves the file of the
// earlier pass whole: the next pass, with room again, finds only what is new.
TEST(FullDisk, AFailedContinuationKeepsThePreviousFile) {
  const int failures = testenv::OnSmallTmpfs("256k", [](const std::string& dir) {
    setenv("TMPDIR", dir.c_str(), 1);
    int failed = 0;
    std::vector<testing::TableRow> rows = {{"", kDisplayDomain, true, "D", ""}};
    for (int i = 0; i < 301; ++i) rows.push_back({"D", kDisplayServer, false, "\\\\SERVER" + std::to_string(i), ""});
    testing::TableEnumerator network(rows);
    auto table = std::make_unique<NetworkNodeTable>(platform::CodePage::Utf8);
    const std::string path = NetworkResourcesToIni(network, *table, 10000);
    failed += Expect(!path.empty(), "the first pass: 302 records");
    const std::string before = testing::ReadFile(path);
    testenv::FillDisk(dir);
    rows.push_back({"D", kDisplayServer, false, "\\\\NEW-" + std::string(2000, 'n'), std::string(40, 'c')});
    testing::TableEnumerator grown(rows);
    failed += Expect(ContinueNetworkResourcesToIni(grown, *table, 10000) == 0, "the continuation on a full disk");
    failed += Expect(testing::ReadFile(path) == before, "the file of the first pass is whole");
    unlink((dir + "/filler").c_str());
    failed += Expect(ContinueNetworkResourcesToIni(grown, *table, 10000) == 1, "the next pass finds the one new");
    platform::ProfileFile file;
    failed += Expect(file.Load(path) && file.Get("NETWORK", "ArrayCounter") == "302", "303 records now");
    return failed;
  });
  if (failures == testenv::kNoTmpfs) FNK_FIXTURE_UNAVAILABLE("a tmpfs in a mount namespace needs root");
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace fnk::sa
