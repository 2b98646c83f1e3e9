/*
 * Tests how InitTempDir picks the temporary directory. When nothing unsafe stands at the default
 * path under the test folder, it is used and given mode 0700, and a later call reuses it with its
 * contents intact. When a directory writable by others, a symlink or a plain file is found there,
 * InitTempDir falls back to a 0700 directory whose name starts with the default path and a dot,
 * and says so in the log. SetUp removes the default and points the log at a known file so each
 * test can read the last line.
 */
#include "files/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

// lstat reports a symlink's own mode rather than its target's, so the "a link" case is not
// mistaken for a directory.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no default directory present.
    std::filesystem::remove_all(Default());
    log_ = test::TestDir() + "/tempdir.log";
    SetLogPath(log_);
  }
  void TearDown() override { CloseLog(); }
  static std::string Default() { return test::TestDir() + "/TR3.TMP"; }
  std::string log_;
};

TEST_F(TempDirTest, DefaultIsAPrivateDirectoryInTheTemporaryFolder) {
  InitTempDir();
  EXPECT_EQ(GetTempDir(), Default());
  EXPECT_TRUE(S_ISDIR(Mode(Default())));
  // Only the permission bits are compared.
  EXPECT_EQ(Mode(Default()) & 0777, 0700u);
  // An existing private directory is reused.
  test::WriteFile(Default() + "/keep", "k");
  // A second call with a file already inside must keep the directory and its contents.
  InitTempDir();
  EXPECT_EQ(GetTempDir(), Default());
  EXPECT_TRUE(std::filesystem::exists(Default() + "/keep"));
}

TEST_F(TempDirTest, UnsafeDefaultFallsBackToAPrivateDirectory) {
  const std::string elsewhere = test::MakeDir("elsewhere");
  const struct {
    const char* what;
    void (*prepare)(const std::string& path, const std::string& elsewhere);
  } cases[] = {
      {"writable by others",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directory(path);
         ::chmod(path.c_str(), 0777);
       }},
      {"a link", [](const std::string& path, const std::string& other) {
         std::filesystem::create_directory_symlink(other, path);
       }},
      {"a file", [](const std::string& path, const std::string&) { test::WriteFile(path, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Default());
    c.prepare(Default(), elsewhere);
    // The log is removed at the end of each case, so it is pointed at a new file here.
    SetLogPath(log_);
    InitTempDir();
    const std::string dir = GetTempDir();
    // The fallback's name must begin with the default path followed by a dot.
    EXPECT_EQ(dir.substr(0, Default().size() + 1), Default() + ".");
    EXPECT_EQ(Mode(dir) & 0777, 0700u);
    const auto lines = test::LogLines(log_);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" Temp directory " + Default() + " is not a private directory! Using " +
                                dir + "."),
              std::string::npos)
        << lines.back();
    std::filesystem::remove_all(dir);
    std::filesystem::remove(log_);
  }
  // The link's target must stay empty: the fallback never follows the symlink to create anything
  // there.
  EXPECT_TRUE(test::ListDir(elsewhere).empty());
}

}  // namespace
}  // namespace transport
