// TestDfsShare against the tests' SMB server fixture: a standalone smbd
// (guest) in its own network namespace with an msdfs root holding a link
// and a plain share; the host runs in the fixture's client namespace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "fnk/testenv/fixture_skip.hpp"
#include "netns.hpp"

namespace fnk::tools::testing {
namespace {

using fnk::testenv::Netns;
using fnk::testenv::RunCommand;

// Starts the SMB fixture with one guest share and a DFS root whose link leads to that share. It
// then runs the network host inside the fixture's client namespace to check which UNC paths
// TestDfsShare counts as DFS. SetUp writes the share data and layout, starts the fixture, adds the
// link, reads the fixture's smb.env into env_ and waits for smbd; InClient and Smbclient need env_
// filled first. TearDown stops the fixture only if it started, then removes the state folder.
// kServer is the smbd address that every UNC path and smbclient call names.
constexpr char kServer[] = "10.211.0.10";

class DfsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = fnk::testenv::NamespaceSkipReason(); !why.empty()) FNK_FIXTURE_UNAVAILABLE(why);
    if (access("/usr/sbin/smbd", X_OK) != 0 || access("/usr/bin/smbclient", X_OK) != 0) {
      FNK_FIXTURE_UNAVAILABLE("smbd or smbclient is missing (packages samba, smbclient)");
    }
    char folder[] = "/tmp/fnk-dfs-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    state_ = folder;
    // Mode 0711 lets other users pass through the state folder to the share without being able to
    // list it.
    chmod(folder, 0711);
    std::string data = state_ + "/plain";
    mkdir(data.c_str(), 0755);
    std::ofstream(data + "/hello.txt") << "hello";
    chmod((data + "/hello.txt").c_str(), 0644);
    std::ofstream(state_ + "/layout.json")
        << R"({"workgroup": "FNKWG", "servers": [{"name": "FS1", "nmbd": false, "shares": [{"name": "plain", "path": ")"
        << data << R"("}]}]})";
    auto start = Fixture({"start", state_, state_ + "/layout.json", "--no-wait"});
    // Exit code 77 from the fixture script means it cannot run here, so the suite is skipped with
    // the script's message instead of failing.
    if (start.exit_code == 77) FNK_FIXTURE_UNAVAILABLE(start.err);
    ASSERT_EQ(start.exit_code, 0) << start.err;
    // Set only after a successful start, so TearDown never sends stop to a fixture that is not
    // running.
    started_ = true;
    auto dfs = Fixture({"add-dfs", state_, "0", "dfsroot", "link1", std::string("\\\\") + kServer + "\\plain"});
    ASSERT_EQ(dfs.exit_code, 0) << dfs.err;
    ReadEnvironment();
    ASSERT_FALSE(env_["FNK_SMB_CLIENT_NS"].empty());
    // smbd is up once smbclient lists the shares (at most 30 s).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Smbclient({"-L", kServer}).exit_code != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "smbd does not answer";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void TearDown() override {
    if (started_) Fixture({"stop", state_});
    if (!state_.empty()) std::system(("rm -rf " + state_).c_str());
  }

  static fnk::testenv::CommandResult Fixture(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(FNK_TESTENV_DIR) + "/smb_fixture.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, 120);
  }
  void ReadEnvironment() {
    std::ifstream in(state_ + "/smb.env");
    for (std::string line; std::getline(in, line);) {
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      // A value quoted as 'x' loses its first and last characters; lines without '=' were already
      // skipped.
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      env_[line.substr(0, eq)] = value;
    }
  }
  fnk::testenv::CommandResult InClient(std::vector<std::string> command) {
    // KRB5CCNAME is removed and then pointed at a cache that cannot exist, so every command runs
    // without a Kerberos ticket.
    std::vector<std::string> argv{"/bin/bash", fnk::testenv::HelperPath(), "exec", env_["FNK_SMB_CLIENT_NS"],
                                  "/usr/bin/env", "-u", "KRB5CCNAME", "KRB5CCNAME=FILE:/nonexistent/fnk-no-ticket",
                                  "FNK_SMB_CONF=" + env_["FNK_SMB_CONF"], "FNK_SMB_TIMEOUT_MS=3000"};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunCommand(argv, 120);
  }
  fnk::testenv::CommandResult Smbclient(std::vector<std::string> args) {
    std::vector<std::string> command{"/usr/bin/smbclient", "-N", "-s", env_["FNK_SMB_CONF"]};
    command.insert(command.end(), args.begin(), args.end());
    return InClient(command);
  }

  std::string state_;
  bool started_ = false;
  std::map<std::string, std::string> env_;
};

TEST_F(DfsNetns, RootAndLinkAnswerZeroEverythingElseOne) {
  const std::string s = std::string("\\\\") + kServer;
  struct Case {
    std::string path;
    const char* expected;
  } cases[] = {
      {s + "\\dfsroot", "0"},
      {s + "\\dfsroot\\link1", "0"},
      {s + "\\dfsroot\\link1\\hello.txt", "0"},
      {s + "\\plain", "1"},
      {s + "\\plain\\hello.txt", "1"},
      {s + "\\dfsroot\\missing", "1"},
      {s + "\\noshare", "1"},
      {"\\\\127.0.0.1\\dfsroot", "1"},  // no server
      {std::string(kServer) + "\\dfsroot", "1"},
      {std::string("\\") + kServer + "\\dfsroot", "1"},
      {"", "1"},
  };
  std::vector<std::string> command{NETWORK_HOST};
  for (const Case& c : cases) {
    // All cases run in one host process. A "--" goes before each case except the first, so the
    // host prints one line per case, in order.
    if (command.size() > 1) command.push_back("--");
    command.insert(command.end(), {"dfs", c.path});
  }
  auto run = InClient(command);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream lines(run.out);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.path;
    // Only the root, its link and a file reached through the link count as DFS. The plain share, a
    // missing link, an unknown share, a host with no server, paths without exactly two leading
    // backslashes and the empty path all give 1.
    EXPECT_EQ(line, c.expected) << c.path;
  }

  // smbclient sees the same: the link leads into the plain share, the missing path does not exist.
  auto link = Smbclient({std::string("//") + kServer + "/dfsroot", "-c", "ls link1\\hello.txt"});
  EXPECT_EQ(link.exit_code, 0) << link.out << link.err;
  EXPECT_NE(link.out.find("hello.txt"), std::string::npos) << link.out;
  auto missing = Smbclient({std::string("//") + kServer + "/dfsroot", "-c", "ls missing"});
  // A path that does not exist under the root makes smbclient report an NT_STATUS error.
  EXPECT_NE((missing.out + missing.err).find("NT_STATUS_"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace fnk::tools::testing
