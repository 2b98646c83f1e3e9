/*
 * Tests TempPath and TempFileName against a fresh mkdtemp folder for each test, and restores
 * TMPDIR afterwards. One test forks a child that gets its own mount namespace with an empty tmpfs
 * on /tmp. The child plants a folder owned by another user at the per-user path and checks the
 * fallback; its exit code carries the result back to the parent.
 */
#include "fnk/platform/temp_path.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace fnk::platform {
namespace {

class TempPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fnk-temppath-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // TMPDIR is saved here and restored in TearDown, because the tests overwrite it with setenv.
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old, had_ = true;
  }
  void TearDown() override {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // Removes the folder together with any files the test created in it.
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_, saved_;
  bool had_ = false;
};

TEST_F(TempPathTest, FromTmpdir) {
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(TempPath(), dir_ + "/");
  // A trailing slash in TMPDIR is not doubled.
  setenv("TMPDIR", (dir_ + "/").c_str(), 1);
  EXPECT_EQ(TempPath(), dir_ + "/");
}

TEST_F(TempPathTest, FallsBackToPrivateFolder) {
  const std::string own = "/tmp/fnk-" + std::to_string(geteuid()) + "/";
  // A relative path, a missing directory and an empty value each fail the TMPDIR checks, so the
  // per-user folder is returned.
  for (const char* bad : {"relative/dir", "/nonexistent/fnk-test", ""}) {
    setenv("TMPDIR", bad, 1);
    const std::string path = TempPath();
    EXPECT_EQ(path, own) << bad;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

TEST_F(TempPathTest, NamesAndExclusiveCreation) {
  EXPECT_EQ(TempFileName(dir_, "TR", 3), dir_ + "/TR3.TMP");
  EXPECT_EQ(TempFileName(dir_ + "/", "FNKX", 0x1abc), dir_ + "/FNK1ABC.TMP");
  // An empty prefix adds nothing, and 255 is written as "FF".
  EXPECT_EQ(TempFileName(dir_, "", 255), dir_ + "/FF.TMP");
  struct stat st {};
  EXPECT_NE(stat((dir_ + "/TR3.TMP").c_str(), &st), 0);  // a formed name creates nothing

  // folder/_A + 1 to 4 upper-case hex digits + .TMP
  const auto wellFormed = [this](const std::string& name) {
    // FormatHex writes no leading zeros, so a 16-bit number takes 1 to 4 digits between the head
    // and the tail.
    const std::string head = dir_ + "/_A", tail = ".TMP";
    if (name.size() < head.size() + 1 + tail.size() || name.size() > head.size() + 4 + tail.size() ||
        name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
      return false;
    }
    const std::string hex = name.substr(head.size(), name.size() - head.size() - tail.size());
    return hex.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  };
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = TempFileName(dir_, "_A", 0);
    ASSERT_TRUE(wellFormed(name)) << name;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    names.insert(name);
  }
  // Each exclusive creation leaves its file behind, so all 50 names must differ.
  EXPECT_EQ(names.size(), 50u);
  int error = 0;
  // A missing folder makes open fail with ENOENT, which ends the search instead of moving on to
  // other numbers.
  EXPECT_EQ(TempFileName(dir_ + "/missing", "X", 0, &error), "");
  EXPECT_EQ(error, ENOENT);
}

// In a mount namespace of its own with a fresh /tmp: another user made
// /tmp/fnk-<uid> first. Answers the child's exit code: 0 when the checks
// pass, 77 when namespaces are not available.
int ForeignFolderChild() {
  // Exit code 77 means namespaces or mount rights are not available; the parent turns it into a
  // skip.
  if (unshare(CLONE_NEWNS) != 0) return 77;
  // Making every mount private keeps the tmpfs mounted below from appearing outside this
  // namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return 77;
  unsetenv("TMPDIR");
  const std::string foreign = "/tmp/fnk-" + std::to_string(geteuid());
  // The per-user folder is created first and given another owner, so the lstat check in TempPath
  // must refuse it.
  if (mkdir(foreign.c_str(), 0777) != 0 || chown(foreign.c_str(), 65534, 65534) != 0) return 77;
  int error = 0;
  const std::string path = TempPath(&error);
  // The fallback name must be the per-user path plus "." and mkdtemp's six characters, ending in
  // "/".
  if (path.compare(0, foreign.size() + 1, foreign + ".") != 0 || path.back() != '/') return 1;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return 2;
  }
  if (TempPath() != path) return 3;  // the same folder for the rest of the process
  if (TempFileName(path, "_A", 0).empty()) return 4;
  return 0;
}

TEST(TempPathForeign, AnotherUsersFolderLeadsToAPrivateFolderBesideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  // The checks run in a child so that its namespace and the fallback folder remembered by TempPath
  // stay out of this process.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running exit handlers inherited from the test process.
  if (pid == 0) _exit(ForeignFolderChild());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check that failed (see ForeignFolderChild)";
}

}  // namespace
}  // namespace fnk::platform
