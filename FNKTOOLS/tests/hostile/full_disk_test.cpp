// The list, structure and domain-list exports with their temporary folder on
// a full file system (a small tmpfs in a mount namespace of the host's own;
// needs root): a line that cannot be written ends the call with "13-28"
// (ENOSPC), the count is the lines written, and no half line stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "fnk/testenv/fixture_skip.hpp"
#include "hostile_host.hpp"

namespace fnk::tools {
namespace {

using testing::FakeLdapServer;
using testing::HostRun;
using testing::Parse;
using testing::Result;
using testing::TempFolder;

TEST(FullDisk, ALineThatCannotBeWrittenEndsTheCallWith13) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    FNK_FIXTURE_UNAVAILABLE("a tmpfs in a mount namespace of its own needs root and unshare");
  }
  const std::vector<std::string> users{"users-from", "fake.test", "DC=fake,DC=test", "0"};
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::vector<std::vector<std::string>> steps;
    int keep_kb;           // free space left before the call
    const char* answer;    // the start of the answer
    bool some_lines;       // lines before the one that failed
  } cases[] = {
      {"three users, no space", {"--entries", "3"}, {users}, 0, "{{13-28}}", false},
      {"users, one page", {"--entries", "100"}, {users}, 4, "{{13-28}}", true},
      {"structure, a line longer than the space", {"--mode", "containers", "--entries", "3", "--name-bytes", "3000"},
       {{"structure-from", "fake.test"}}, 4, "{{13-28}}", false},
      {"structure on a worker", {"--mode", "containers", "--entries", "3", "--name-bytes", "3000"},
       {{"start", "fake.test"}, {"wait", "last"}}, 4, "{{{{13-28}}", false},
      {"domain list", {"--mode", "forest", "--domains", "21"}, {{"domains"}}, 0, "{{13-28}}", false},
      {"legacy user list", {"--entries", "3"}, {{"user-list", "fake.test"}}, 0, "{{13-28}}", false},
  };
  for (const Case& c : cases) {
    TempFolder state;
    FakeLdapServer server(state.Path(), c.server);
    ASSERT_TRUE(server.Ready()) << c.what;
    TempFolder temp;
    const std::string disk = temp.Path() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    HostRun host(temp, server, server.LdapsUri());
    host.Set("TMPDIR", disk);
    host.Set("FNKTOOLS_DNS_SERVER", "none");
    host.SetPrefix({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount -t tmpfs -o size=256k,mode=0700 tmpfs '" + disk + "' && exec \"$0\" \"$@\""});
    std::vector<std::vector<std::string>> steps{{"fill", disk, std::to_string(c.keep_kb)}};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back({"file"});
    const std::vector<std::string> out = host.Run(steps);
    ASSERT_EQ(out.size(), c.steps.size() + 1) << c.what << ": " << host.Last().out;
    const std::string& answer = out[out.size() - 2];
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.what << ": " << answer;
    unsigned long bytes = 0, lines = 0;
    int whole = 0;
    ASSERT_EQ(std::sscanf(out.back().c_str(), "bytes=%lu lines=%lu whole=%d", &bytes, &lines, &whole), 3)
        << c.what << ": " << out.back();
    EXPECT_EQ(whole, 1) << c.what << ": a half line stayed";
    const Result r = Parse(answer.rfind("{{{{", 0) == 0 ? answer.substr(2, answer.size() - 4) : answer);
    EXPECT_EQ(r.count, lines) << c.what;
    EXPECT_EQ(lines > 0, c.some_lines) << c.what << ": " << out.back();
  }
}

}  // namespace
}  // namespace fnk::tools
