/*
 * Tests SmbClient against the system libsmbclient: refused opens, the private folder and the
 * one-client rule, a quick failed listing on loopback, recovery after a failed open, and options
 * read from the environment. The fixture points TMPDIR at a fresh folder so each client folder is
 * made inside it, and main moves the run into a new network namespace when it can.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fnk/platform/smb_client.hpp"

namespace fnk::platform {
namespace {

class SmbClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fnk-smb-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // TempPath follows TMPDIR, as the folder prefix checked below shows.
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    // rmdir removes the folder only when empty, that is when the clients removed their own
    // folders.
    rmdir(folder_.c_str());
  }
  std::string folder_;
};

TEST_F(SmbClientTest, MissingLibraryOrBadSettingGivesNoClient) {
  struct Case {
    const char* what;
    SmbClientOptions options;
  };
  SmbClientOptions missing;
  missing.library = "/nonexistent/libsmbclient.so.0";
  SmbClientOptions not_samba;
  // libz loads but lacks the smbc functions.
  not_samba.library = "libz.so.1";
  SmbClientOptions injected;
  // A newline and a section header, refused before any loading.
  injected.dos_charset = "CP866\n[share]\npath = /";
  for (const Case& c : {Case{"missing", missing}, Case{"not samba", not_samba}, Case{"injected", injected}}) {
    std::string error;
    EXPECT_EQ(SmbClient::Open(c.options, &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST_F(SmbClientTest, PrivateConfigurationOneClientAtATimeAndABoundedFailure) {
  std::string error;
  auto client = SmbClient::Open(SmbClientOptions{}, &error);
  ASSERT_NE(client, nullptr) << error;
  const std::string folder = client->Folder();
  EXPECT_EQ(folder.rfind(folder_ + "/FNKSMB.", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((folder + "/smb.conf").c_str(), &st), 0);
  // A second open is refused while the first client lives.
  EXPECT_EQ(SmbClient::Open(SmbClientOptions{}, &error), nullptr);

  // Nothing listens on the SMB ports of loopback here: a quick, clean failure.
  std::vector<SmbEntry> entries;
  int failure = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->List("smb://127.0.0.1/", entries, &failure));
  EXPECT_NE(failure, 0);
  // The default time-out is 5000 ms per request, and 12 s bounds the whole failed listing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  client.reset();
  // Destroying the client removes its folder, and a new client can open after it.
  EXPECT_NE(lstat(folder.c_str(), &st), 0);
  client = SmbClient::Open(SmbClientOptions{}, &error);
  EXPECT_NE(client, nullptr) << error;
}

// A failure after the client was made (here: its folder cannot be made under
// a temporary folder at the path limit) gives no client and leaves the loader
// usable.
TEST_F(SmbClientTest, FailureWhileOpeningLeavesTheLoaderUsable) {
  std::string deep = folder_;
  // Nests folders of up to 200 'd's until the path reaches 4070 to 4075 characters. The
  // 13-character client folder name, or the 9 more of /smb.conf, then passes the path limit, which
  // is why either error is accepted.
  while (deep.size() < 4070) {
    deep += "/" + std::string(std::min<std::size_t>(200, 4075 - deep.size()), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  setenv("TMPDIR", deep.c_str(), 1);
  std::string error;
  EXPECT_EQ(SmbClient::Open(SmbClientOptions{}, &error), nullptr);
  EXPECT_TRUE(error == "the SMB client folder cannot be made" ||
              error == "the SMB client configuration cannot be written") << error;
  setenv("TMPDIR", folder_.c_str(), 1);
  EXPECT_NE(SmbClient::Open(SmbClientOptions{}, &error), nullptr) << error;
  while (deep.size() > folder_.size()) {
    rmdir(deep.c_str());
    deep.resize(deep.rfind('/'));
  }
}

TEST(SmbClientOptions, FromEnvironment) {
  setenv("FNK_CODEPAGE", "CP1251", 1);
  setenv("FNK_SMB_TIMEOUT_MS", "1500", 1);
  SmbClientOptions options = SmbClientOptionsFromEnvironment();
  EXPECT_EQ(options.dos_charset, "CP866");
  EXPECT_EQ(options.timeout_ms, 1500);
  setenv("FNK_SMB_DOS_CHARSET", "CP437", 1);
  // An explicit charset wins, and "-1" is not taken, leaving 5000.
  setenv("FNK_SMB_TIMEOUT_MS", "-1", 1);
  options = SmbClientOptionsFromEnvironment();
  EXPECT_EQ(options.dos_charset, "CP437");
  EXPECT_EQ(options.timeout_ms, 5000);
  unsetenv("FNK_CODEPAGE");
  unsetenv("FNK_SMB_TIMEOUT_MS");
  unsetenv("FNK_SMB_DOS_CHARSET");
  EXPECT_EQ(SmbClientOptionsFromEnvironment().dos_charset, "CP850");
}

}  // namespace
}  // namespace fnk::platform

// Every test of this program runs in a network namespace of its own when it
// can, so that no name query of the SMB client leaves the machine.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A network namespace needs root. Its loopback starts down and is brought up so the List test
  // gets a quick refusal.
  if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0) {
    std::system("ip link set lo up");
  } else {
    std::fprintf(stderr, "no network namespace: the SMB client tests use loopback only\n");
  }
  return RUN_ALL_TESTS();
}
