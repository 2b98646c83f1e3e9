// Output on a full file system: every operation whose lines or INI file do
// not all reach the disk reports failure. Runs in a mount namespace of its
// own with a small tmpfs as TMPDIR (needs root).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "fnk_sa_library.hpp"
#include "resources/resource_passes.hpp"
#include "table_enumerator.hpp"

namespace fnk::sa {
namespace {

// Runs `check` in a child process whose TMPDIR is a fresh 64 KiB tmpfs.
// The child's exit code is the number of failed expectations (or 100 when the
// tmpfs cannot be made).
int OnSmallTmpfs(const std::function<int()>& check) {
  char pattern[] = "/tmp/fnk-sa-full-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 100;
  const std::string dir = pattern;
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      _exit(100);
    }
    setenv("TMPDIR", dir.c_str(), 1);
    _exit(check());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  rmdir(dir.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

int Expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok ? 0 : 1;
}

TEST(FullDisk, DroppedLinesAndUnwrittenFilesGiveEmptyResults) {
  if (geteuid() != 0) GTEST_SKIP() << "a tmpfs in a mount namespace needs root";
  const int failures = OnSmallTmpfs([] {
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
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace fnk::sa
