// The census over real processes, each test as PID 1 of a namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fnk/common/census.hpp"
#include "fnk/testing/process_testing.hpp"

namespace {

using fnk::common::CheckProcesses;
using fnk::testing::ScratchFolder;

std::string Hex(const std::string& bytes) {
  std::ostringstream out;
  for (unsigned char c : bytes) out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  return out.str();
}

std::string Comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
  std::string name;
  std::getline(in, name);
  return name;
}

// How a stand-in is started: a copy under `file`, sleeping; renamed to
// `rename` when set; ended but not reaped when `zombie`; its first thread
// ended while another waits on when `leader_ended` ("Zl" in ps).
struct Start {
  std::string file;
  std::string rename{};
  bool zombie = false;
  bool leader_ended = false;
};

struct StartCase {
  const char* title;
  std::vector<Start> starts;
  int mode0;
  int mode1;
  const char* codepage = nullptr;
};

class CensusNamespace : public ::testing::Test {
 protected:
  // Starts the row's processes and checks each as ps and /proc show it.
  std::vector<pid_t> StartAll(const std::vector<Start>& starts) {
    std::vector<pid_t> pids;
    for (const Start& s : starts) {
      const bool plain = s.rename.empty() && !s.zombie && !s.leader_ended;
      const std::string program = (plain ? bin_ : standins_).CopyProgram(plain ? FNK_SLEEPER : FNK_STANDIN, s.file);
      std::map<std::string, std::string> env{{"FNK_STANDIN_RECORDS", records_.path()}};
      if (s.zombie) env["FNK_STANDIN_ACTION"] = "exit";
      if (s.leader_ended) env["FNK_STANDIN_ACTION"] = "leader-exit";
      if (!s.rename.empty()) env["FNK_STANDIN_ACTION"] = "name=" + Hex(s.rename);
      const std::size_t before = fnk::testing::ReadRecords(records_.path()).size();
      const pid_t pid = fnk::testing::Spawn({program}, env);
      EXPECT_GT(pid, 0);
      if (s.zombie) {
        siginfo_t info{};
        EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
      } else if (!s.rename.empty() || s.leader_ended) {
        // Renamed (or its first thread ended) once its record is there; no reaping meanwhile.
        while (fnk::testing::ReadRecords(records_.path()).size() == before) usleep(1000);
        if (!s.rename.empty()) {
          EXPECT_EQ(Comm(pid), s.rename);
        }
      }
      pids.push_back(pid);
    }
    return pids;
  }

  ScratchFolder bin_;       // copies of the sleeper
  ScratchFolder standins_;  // copies of the stand-in
  ScratchFolder records_;
};

// ps agrees with what the test started: the live and zombie processes of
// each ASCII name.
void ExpectPsShows(const std::vector<Start>& starts) {
  const auto ps = fnk::testing::PsList();
  for (const Start& s : starts) {
    const std::string name = s.rename.empty() ? s.file.substr(0, 15) : s.rename;
    const bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (!ascii) continue;
    const std::string state = s.zombie ? "Z" : s.leader_ended ? "Zl" : "";
    bool seen = false;
    for (const auto& [stat, comm] : ps) {
      seen = seen || (comm == name && (state.empty() ? stat[0] != 'Z' : stat.rfind(state, 0) == 0));
    }
    EXPECT_TRUE(seen) << name << " " << (state.empty() ? "(running)" : state) << " is not in ps -e";
  }
}

TEST_F(CensusNamespace, NamesAndStatesOfRealProcesses) {
  FNK_IN_PID_NAMESPACE();
  const StartCase cases[] = {
      {"nothing", {}, 1, 1},
      {"the server", {{"fnkserver.exe"}}, 0, 1},
      {"a longer server name", {{"fnkserverx.exe"}}, 0, 1},
      {"FNKSERVE.EXE", {{"FNKSERVE.EXE"}}, 0, 1},
      {"7 characters of the server", {{"fnkserv"}}, 1, 1},
      {"a zombie server", {{"fnkserver.exe", "", true}}, 1, 1},
      {"a server whose first thread ended while another runs", {{"fnkserver.exe", "", false, true}}, 0, 1},
      {"one client", {{"fnkclient.exe"}}, 1, 0},
      {"two clients", {{"fnkclient.exe"}, {"fnkclient.exe"}}, 1, 1},
      {"12 characters of the client", {{"fnkclient.ex"}}, 1, 1},
      {"a name cut by the kernel", {{"fnkclient.exe.previous"}}, 1, 0},
      {"a client and a zombie client", {{"fnkclient.exe"}, {"fnkclient.exe", "", true}}, 1, 0},
      {"a client whose first thread ended", {{"fnkclient.exe", "", false, true}}, 1, 0},
      {"a client and another whose first thread ended",
       {{"fnkclient.exe"}, {"fnkclient.exe", "", false, true}}, 1, 1},
      {"one restart program", {{"FNKRI.exe"}, {"fnkserver.exe"}}, 0, 1},
      {"two restart programs", {{"FNKRI.exe"}, {"FNKRI.exe"}, {"fnkclient.exe"}}, 3, 0},
      {"7 characters of the restart program", {{"FNKRI.e"}, {"FNKRI.e"}}, 1, 1},
      {"a zombie restart program", {{"FNKRI.exe"}, {"FNKRI.exe", "", true}}, 1, 1},
      {"a restart program whose first thread ended beside another",
       {{"FNKRI.exe"}, {"FNKRI.exe", "", false, true}}, 3, 1},
      {"renamed to bytes that do not convert", {{"a.exe", "fnkserver.ex\xFF"}, {"b.exe", "fnkclient.ex\xFE"}}, 1, 1},
      {"renamed to a Cyrillic name", {{"a.exe", "fnkserver\xD0\x96"}}, 0, 1},
      {"a character that Windows-1251 lacks", {{"a.exe", "fnkserver\xE2\x9C\x93"}}, 1, 1, "CP1251"},
      {"a Windows-1251 character", {{"a.exe", "fnkserver\xD0\x96"}}, 0, 1, "CP1251"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.title);
    const std::vector<pid_t> pids = StartAll(c.starts);
    ExpectPsShows(c.starts);
    if (c.codepage != nullptr) setenv("FNK_CODEPAGE", c.codepage, 1);
    EXPECT_EQ(CheckProcesses(0), c.mode0);
    EXPECT_EQ(CheckProcesses(1), c.mode1);
    EXPECT_EQ(CheckProcesses(), c.mode0);
    unsetenv("FNK_CODEPAGE");
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      fnk::testing::WaitExit(pid);
    }
  }
}

TEST_F(CensusNamespace, RecheckOfAWaitingCallerFollowsTheServerItFound) {
  FNK_IN_PID_NAMESPACE();
  using fnk::common::RecheckServer;
  EXPECT_EQ(RecheckServer(), 1);  // none found yet: a full census
  // a server that becomes another program in the same process (exec) once told to
  ScratchFolder scripts;
  const std::string flag = scripts.path() + "/exec-now";
  const std::string script = scripts.path() + "/fnkserver.exe";
  std::ofstream(script) << "#!/bin/sh\nwhile [ ! -e '" << flag << "' ]; do :; done\nexec " << FNK_SLEEPER << "\n";
  chmod(script.c_str(), 0755);
  const pid_t server = fnk::testing::Spawn({script});
  ASSERT_GT(server, 0);
  ASSERT_TRUE(fnk::testing::WaitUntil([&] { return Comm(server) == "fnkserver.exe"; }));
  EXPECT_EQ(CheckProcesses(0), 0);
  EXPECT_EQ(RecheckServer(), 0);
  // two restart programs meanwhile: seen by a full census, not by the recheck
  const pid_t a = fnk::testing::Spawn({bin_.CopyProgram(FNK_SLEEPER, "FNKRI.exe")});
  const pid_t b = fnk::testing::Spawn({bin_.CopyProgram(FNK_SLEEPER, "FNKRI.exe")});
  ASSERT_TRUE(a > 0 && b > 0);
  // the name changes a moment after the start returned
  ASSERT_TRUE(fnk::testing::WaitUntil([&] { return Comm(a) == "FNKRI.exe" && Comm(b) == "FNKRI.exe"; }));
  EXPECT_EQ(RecheckServer(), 0);
  EXPECT_EQ(CheckProcesses(0), 3);
  EXPECT_EQ(RecheckServer(), 3);  // the last census found no server to follow
  for (pid_t pid : {a, b}) {
    kill(pid, SIGKILL);
    fnk::testing::WaitExit(pid);
  }
  EXPECT_EQ(RecheckServer(), 0);
  // the same process under another name
  std::ofstream(flag).close();
  ASSERT_TRUE(fnk::testing::WaitUntil([&] { return Comm(server) != "fnkserver.exe"; }));
  EXPECT_EQ(RecheckServer(), 1);
  kill(server, SIGKILL);
  fnk::testing::WaitExit(server);

  // a server that ends: not reaped yet, then gone
  const pid_t second = fnk::testing::Spawn({bin_.CopyProgram(FNK_SLEEPER, "fnkserverx.exe")});
  ASSERT_GT(second, 0);
  ASSERT_TRUE(fnk::testing::WaitUntil([&] { return Comm(second) == "fnkserverx.exe"; }));
  EXPECT_EQ(CheckProcesses(0), 0);
  kill(second, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(second), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(RecheckServer(), 1);
  fnk::testing::WaitExit(second);
  EXPECT_EQ(RecheckServer(), 1);
  // one whose first thread ended still runs
  const std::vector<pid_t> threaded = StartAll({{"fnkserver.exe", "", false, true}});
  EXPECT_EQ(CheckProcesses(0), 0);
  EXPECT_EQ(RecheckServer(), 0);
  kill(threaded[0], SIGKILL);
  fnk::testing::WaitExit(threaded[0]);
  EXPECT_EQ(RecheckServer(), 1);
}

TEST_F(CensusNamespace, ServerStartedLastAmong3000Processes) {
  FNK_IN_PID_NAMESPACE();
  const std::string other = bin_.CopyProgram(FNK_SLEEPER, "worker");
  for (int i = 0; i < 2999; ++i) ASSERT_GT(fnk::testing::Spawn({other}), 0) << i;
  EXPECT_EQ(CheckProcesses(0), 1);
  ASSERT_GT(fnk::testing::Spawn({bin_.CopyProgram(FNK_SLEEPER, "fnkserver.exe")}), 0);
  EXPECT_EQ(CheckProcesses(0), 0);
  EXPECT_EQ(CheckProcesses(1), 1);
  EXPECT_GE(fnk::testing::PsList().size(), 3001u);
}

TEST_F(CensusNamespace, EmptyProcIsAFailedCensus) {
  FNK_IN_PID_NAMESPACE();
  ASSERT_GT(fnk::testing::Spawn({bin_.CopyProgram(FNK_SLEEPER, "fnkserver.exe")}), 0);
  EXPECT_EQ(CheckProcesses(0), 0);
  ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, "size=1m"), 0);
  EXPECT_EQ(CheckProcesses(0), 2);
  EXPECT_EQ(CheckProcesses(1), 2);
  ASSERT_EQ(umount("/proc"), 0);
  EXPECT_EQ(CheckProcesses(0), 0);
}

}  // namespace
