// FNKRI.exe end to end with stand-ins, each test as PID 1 of a PID namespace
// of its own with a /run of its own. The stand-in that FNKRI starts records
// its start and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "fnk/testing/process_testing.hpp"

namespace {

using fnk::testing::ReadRecords;
using fnk::testing::ScratchFolder;
using fnk::testing::StartRecord;
using fnk::testing::WaitExit;
using fnk::testing::WaitUntil;
using std::chrono::milliseconds;

// A copy of a program at `target`, executable.
std::string Install(const std::string& source, const std::string& target) {
  std::filesystem::copy_file(source, target);
  chmod(target.c_str(), 0755);
  return target;
}

// Inside the test's namespace: a /run of its own (FNKRI's lock lives there).
#define FNKRI_IN_NAMESPACE()                                                  \
  FNK_IN_PID_NAMESPACE();                                                   \
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755,size=1m"), 0)

class Fnkri : public ::testing::Test {
 protected:
  void SetUp() override {
    fnkri_ = app_.CopyProgram(FNK_FNKRI, "FNKRI.exe");
    server_ = app_.CopyProgram(FNK_STANDIN, "fnkserver.exe");
    update_ = updates_.CopyProgram(FNK_STANDIN, "setup.exe");
  }

  pid_t Start(const std::vector<std::string>& args, const std::string& cwd = "",
              std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{fnkri_};
    argv.insert(argv.end(), args.begin(), args.end());
    env["FNK_STANDIN_RECORDS"] = records_.path();
    env["FNK_STANDIN_ACTION"] = "exit";
    const pid_t pid = fnk::testing::Spawn(argv, env, {}, cwd);
    EXPECT_GT(pid, 0);
    return pid;
  }
  int Run(const std::vector<std::string>& args, const std::string& cwd = "") { return WaitExit(Start(args, cwd)); }

  // A process that runs under `name` until Stop.
  pid_t Running(const std::string& name) {
    const pid_t pid = fnk::testing::Spawn({running_.CopyProgram(FNK_SLEEPER, name)});
    EXPECT_GT(pid, 0);
    return pid;
  }
  // One whose first thread has ended while another runs on ("Zl" in ps).
  pid_t RunningOnAfterItsFirstThread(const std::string& name) {
    ScratchFolder records;
    const pid_t pid = fnk::testing::Spawn({threaded_.CopyProgram(FNK_STANDIN, name)},
                                          {{"FNK_STANDIN_ACTION", "leader-exit"}, {"FNK_STANDIN_RECORDS", records.path()}});
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitUntil([&] { return !ReadRecords(records.path()).empty(); }));
    return pid;
  }
  static void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    WaitExit(pid);
  }
  // True when `watcher` holds the name file of `watched` open (a census has seen it).
  static bool Follows(pid_t watcher, pid_t watched) {
    const std::string fds = "/proc/" + std::to_string(watcher) + "/fd";
    const std::string name = "/proc/" + std::to_string(watched) + "/comm";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
      if (std::filesystem::read_symlink(entry.path(), ec) == name) return true;
    }
    return false;
  }
  // True when `pid` holds a flock (FNKRI.exe's instance lock is its only one).
  static bool HoldsAFlock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, kind, mode, access, owner;
      fields >> number >> kind >> mode >> access >> owner;
      if (kind == "FLOCK" && owner == std::to_string(pid)) return true;
    }
    return false;
  }
  // True when the process is still running after `ms`.
  static bool StillRunsAfter(pid_t pid, int ms) {
    return !WaitUntil([pid] { return fnk::testing::HasEnded(pid); }, milliseconds(ms));
  }

  std::vector<StartRecord> WaitForRecords(std::size_t count) {
    std::vector<StartRecord> list;
    WaitUntil([&] { return (list = ReadRecords(records_.path())).size() >= count; }, milliseconds(5000));
    EXPECT_EQ(list.size(), count);
    return list;
  }

  ScratchFolder app_;
  ScratchFolder updates_;
  ScratchFolder running_;
  ScratchFolder threaded_;
  ScratchFolder records_;
  std::string fnkri_;
  std::string server_;
  std::string update_;
};

TEST_F(Fnkri, RestartWaitsForTheServerThenStartsIt) {
  FNKRI_IN_NAMESPACE();
  const pid_t old_server = Running("fnkserver.exe");
  // FNKRI raises its open-file limit while it waits; the server gets this one.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  const pid_t fnkri = Start({"/restart"}, running_.path());
  EXPECT_TRUE(StillRunsAfter(fnkri, 700));
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
  Stop(old_server);
  EXPECT_EQ(WaitExit(fnkri, milliseconds(2000)), 0);
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, (std::vector<std::string>{server_, "/start"}));
  EXPECT_EQ(records[0].fields.at("cwd"), app_.path());
  // Never FNKRI's child: its parent is the short-lived starter or, once that has ended,
  // the namespace's reaper.
  EXPECT_NE(records[0].fields.at("ppid"), std::to_string(fnkri));
  EXPECT_EQ(records[0].fields.at("nofile"), "1024");
}

TEST_F(Fnkri, CommandLineTable) {
  FNKRI_IN_NAMESPACE();
  struct Case {
    std::vector<std::string> args;
    bool starts_server;
    bool starts_update;
  };
  const std::string u = update_;
  const Case cases[] = {
      {{}, false, false},
      {{"/restart"}, true, false},
      {{"/RESTART"}, true, false},
      {{"/ReStArTeD"}, true, false},
      {{"/restar"}, true, false},
      {{"/rest"}, false, false},
      {{"restart"}, false, false},
      {{"/restart", "x"}, false, false},
      {{"/restart", "x", "y"}, false, false},
      {{"/clientupdate", u}, false, false},
      {{"/clientupdate", u, "a"}, false, true},
      {{"/ClientUpdate", u, "a"}, false, true},
      {{"/clientupdat", u, "a"}, false, false},
      {{"/clientupdate", u, "a", "b"}, false, false},
  };
  std::size_t expected = 0;
  std::vector<std::vector<std::string>> argv_seen;
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& a : c.args) text += a + " ";
    EXPECT_EQ(Run(c.args), 0) << text;
    expected += (c.starts_server ? 1 : 0) + (c.starts_update ? 1 : 0);
    const auto records = WaitForRecords(expected);
    if (records.size() == expected && expected > 0 && (c.starts_server || c.starts_update)) {
      EXPECT_EQ(records.back().args[0], c.starts_server ? server_ : update_) << text;
    }
  }
}

TEST_F(Fnkri, SecondInstanceExitsAtOnce) {
  FNKRI_IN_NAMESPACE();
  const pid_t server = Running("fnkserver.exe");
  const pid_t first = Start({"/restart"});
  ASSERT_TRUE(StillRunsAfter(first, 300));
  EXPECT_EQ(WaitExit(Start({"/restart"}), milliseconds(1000)), 0);
  EXPECT_EQ(WaitExit(Start({"/clientupdate", update_, ""}), milliseconds(1000)), 0);
  EXPECT_TRUE(StillRunsAfter(first, 300));
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
  Stop(server);
  EXPECT_EQ(WaitExit(first, milliseconds(2000)), 0);
  EXPECT_EQ(WaitForRecords(1).size(), 1u);
}

TEST_F(Fnkri, ClientUpdateByNumberOfClients) {
  FNKRI_IN_NAMESPACE();
  // No client: at once.
  EXPECT_EQ(Run({"/clientupdate", update_, "/q"}), 0);
  EXPECT_EQ(WaitForRecords(1).size(), 1u);
  // Two clients: at once.
  const pid_t a = Running("fnkclient.exe");
  const pid_t b = Running("fnkclient.exe");
  EXPECT_EQ(Run({"/clientupdate", update_, "/q"}), 0);
  EXPECT_EQ(WaitForRecords(2).size(), 2u);
  // One client: once it has ended.
  Stop(b);
  const pid_t fnkri = Start({"/clientupdate", update_, "/q"});
  EXPECT_TRUE(StillRunsAfter(fnkri, 500));
  EXPECT_EQ(ReadRecords(records_.path()).size(), 2u);
  Stop(a);
  EXPECT_EQ(WaitExit(fnkri, milliseconds(2000)), 0);
  const auto records = WaitForRecords(3);
  ASSERT_EQ(records.size(), 3u);
  for (const StartRecord& r : records) {
    EXPECT_EQ(r.args, (std::vector<std::string>{update_, "/q"}));
    EXPECT_EQ(r.fields.at("cwd"), updates_.path());
  }
}

TEST_F(Fnkri, UpdateProgramPathsAndParameters) {
  FNKRI_IN_NAMESPACE();
  // Without a folder: from the current folder.
  EXPECT_EQ(Run({"/clientupdate", "setup.exe", ""}, updates_.path()), 0);
  auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, std::vector<std::string>{update_});
  EXPECT_EQ(records[0].fields.at("cwd"), updates_.path());

  // The parameter text as a Windows program splits it, never through a shell.
  const std::string text = "/q \"C:\\Program Files\\x\" a\\\\b \\\"c; $(touch pwned) `id` | 'x y' \"\"";
  EXPECT_EQ(Run({"/clientupdate", update_, text}, updates_.path()), 0);
  records = WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  const std::vector<std::string> expected = {update_,  "/q",    "C:\\Program Files\\x", "a\\\\b", "\"c;", "$(touch",
                                             "pwned)", "`id`", "|",                     "'x",     "y'",   ""};
  EXPECT_EQ(records[1].args, expected);
  EXPECT_FALSE(std::ifstream(updates_.path() + "/pwned").good());

  // A missing program: the shell's code.
  EXPECT_EQ(Run({"/clientupdate", updates_.path() + "/missing.exe", ""}), 2);
  EXPECT_EQ(Run({"/clientupdate", updates_.path() + "/no/such/setup.exe", ""}), 3);
  EXPECT_EQ(Run({"/clientupdate", "", ""}), 2);

  // A folder part of 259 bytes fits, one of 260 does not: nothing starts.
  std::string folder = updates_.path();
  while (folder.size() < 258) {
    folder += "/" + std::string(std::min<std::size_t>(100, 258 - folder.size() - 1), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  }
  ASSERT_EQ(folder.size() + 1, 259u);
  const std::string fits = Install(update_, folder + "/setup.exe");
  EXPECT_EQ(Run({"/clientupdate", fits, ""}), 0);
  EXPECT_EQ(WaitForRecords(3).size(), 3u);
  const std::string longer = folder + "x";
  ASSERT_EQ(mkdir(longer.c_str(), 0755), 0);
  Install(update_, longer + "/setup.exe");
  EXPECT_EQ(Run({"/clientupdate", longer + "/setup.exe", ""}), 3);
  EXPECT_EQ(ReadRecords(records_.path()).size(), 3u);
}

TEST_F(Fnkri, ServerOnlyBesideTheProgram) {
  FNKRI_IN_NAMESPACE();
  // FNKRI in a folder whose path does not fit its module directory: it starts
  // nothing, not even a server in its current folder.
  std::string folder = app_.path();
  while (folder.size() < 270) {
    folder += "/" + std::string(100, 'f');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string far = Install(FNK_FNKRI, folder + "/FNKRI.exe");
  Install(FNK_STANDIN, folder + "/fnkserver.exe");
  const pid_t pid = fnk::testing::Spawn({far, "/restart"}, {{"FNK_STANDIN_RECORDS", records_.path()}}, {}, app_.path());
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
}

TEST_F(Fnkri, FailedCensusEndsTheWait) {
  FNKRI_IN_NAMESPACE();
  const pid_t server = Running("fnkserver.exe");
  // The leak checker of a sanitizer build cannot work without /proc.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const pid_t fnkri =
      Start({"/restart"}, "", {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}});
  ASSERT_TRUE(StillRunsAfter(fnkri, 300));
  ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, "size=1m"), 0);
  const int rc = WaitExit(fnkri, milliseconds(2000));
  ASSERT_EQ(umount("/proc"), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
  Stop(server);
}

// Clock ticks of user and system time of a process.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

TEST_F(Fnkri, WaitsCheaplyBesideAnotherRestartProgram) {
  FNKRI_IN_NAMESPACE();
  const pid_t server = Running("fnkserver.exe");
  const pid_t fnkri = Start({"/restart"});
  // past its start (it follows the server's name file), it waits
  ASSERT_TRUE(WaitUntil([&] { return Follows(fnkri, server); }, milliseconds(10000)));
  ASSERT_TRUE(StillRunsAfter(fnkri, 400));
  // another restart program appears while this one waits: it polls until that ends
  const pid_t other = Running("FNKRI.exe");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the measured span
  const long ticks = CpuTicks(fnkri);
  const long per_second = sysconf(_SC_CLK_TCK);
  EXPECT_LT(ticks, 3 * per_second * 5 / 100) << "ticks used in 3 s: " << ticks;
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
  Stop(other);
  EXPECT_TRUE(StillRunsAfter(fnkri, 300));  // the server still runs
  Stop(server);
  EXPECT_EQ(WaitExit(fnkri, milliseconds(2000)), 0);
  EXPECT_EQ(WaitForRecords(1).size(), 1u);
}

TEST_F(Fnkri, ACopyBesideAnotherRestartProgramExitsAtOnce) {
  FNKRI_IN_NAMESPACE();
  // a restart program that the lock does not show: another build, another user's copy
  const pid_t other = Running("FNKRI.exe");
  // (it holds the lock, so it gives a copy that may have lost it a second to leave)
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"/restart"}), 0);
  EXPECT_EQ(Run({"/clientupdate", update_, ""}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
  Stop(other);
}

TEST_F(Fnkri, TwoCopiesStartedTogetherRestartOrUpdateExactlyOnce) {
  FNKRI_IN_NAMESPACE();
  ScratchFolder elsewhere;
  const std::string far = elsewhere.CopyProgram(FNK_FNKRI, "FNKRI.exe");
  elsewhere.CopyProgram(FNK_STANDIN, "fnkserver.exe");
  struct Case {
    const char* title;
    std::vector<std::string> args;
    bool server_runs;
    bool other_folder;
  } cases[] = {
      {"/restart, both in one folder", {"/restart"}, true, false},
      {"/restart, in two folders", {"/restart"}, true, true},
      {"/restart, no server: at once", {"/restart"}, false, true},
      {"/clientupdate, both in one folder", {"/clientupdate", update_, "/q"}, false, false},
      {"/clientupdate, in two folders", {"/clientupdate", update_, "/q"}, false, true},
  };
  std::size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const pid_t server = c.server_runs ? Running("fnkserver.exe") : 0;
    // With no server to wait for, one copy may end before the other begins (then the
    // other is no second copy). So the first is held while it has the lock: beside a
    // process named like a restart program it gives losers a second, and is stopped there.
    const pid_t holder = c.server_runs ? 0 : Running("FNKRI.exe");
    const auto start = std::chrono::steady_clock::now();
    const pid_t first = Start(c.args);
    if (holder != 0) {
      ASSERT_TRUE(WaitUntil([&] { return HoldsAFlock(first); }, milliseconds(2000)));
      kill(first, SIGSTOP);
    }
    std::vector<std::string> argv{c.other_folder ? far : fnkri_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t second = fnk::testing::Spawn(
        argv, {{"FNK_STANDIN_RECORDS", records_.path()}, {"FNK_STANDIN_ACTION", "exit"}});
    ASSERT_GT(second, 0);
    int second_exit = -1;
    if (c.server_runs) {
      std::this_thread::sleep_for(milliseconds(500));
      EXPECT_EQ(ReadRecords(records_.path()).size(), records);
      Stop(server);
    } else {
      second_exit = WaitExit(second, milliseconds(5000));  // it found the lock taken
      EXPECT_EQ(ReadRecords(records_.path()).size(), records);
      Stop(holder);
      kill(first, SIGCONT);
    }
    // exactly one start within 2 s, both copies ended within 5 s
    EXPECT_TRUE(WaitUntil([&] { return ReadRecords(records_.path()).size() > records; }, milliseconds(2000)));
    EXPECT_EQ(WaitExit(first, milliseconds(5000)), 0);
    if (c.server_runs) second_exit = WaitExit(second, milliseconds(5000));
    EXPECT_EQ(second_exit, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(ReadRecords(records_.path()).size(), records + 1);
    records = ReadRecords(records_.path()).size();
  }
}

// Runs `body` in a child as uid and gid 65534 until Stop; the child writes one byte to
// the pipe once `body` has returned true.
pid_t AsAnotherUser(const std::function<bool()>& body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    if (!body()) _exit(101);
    if (write(ready[1], "r", 1) != 1) _exit(102);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool ok = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return ok ? pid : -1;
}

TEST_F(Fnkri, AnotherUserCannotHoldTheInstanceLock) {
  FNKRI_IN_NAMESPACE();
  chmod(app_.path().c_str(), 0755);  // readable, as an installed program is
  // the lock file is root's alone: another user can neither make nor open it
  const pid_t probe = fork();
  if (probe == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const int fd = open("/run/FNKRI.exe.lock", O_RDONLY | O_CREAT, 0666);
    _exit(fd < 0 ? 0 : 1);
  }
  EXPECT_EQ(WaitExit(probe), 0);
  for (const int operation : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(operation == LOCK_SH ? "a shared lock on FNKRI.exe" : "an exclusive lock on FNKRI.exe");
    const std::string program = fnkri_;
    const pid_t user = AsAnotherUser([&] {
      const int fd = open(program.c_str(), O_RDONLY);
      return fd >= 0 && flock(fd, operation | LOCK_NB) == 0;
    });
    ASSERT_GT(user, 0);
    const std::size_t before = ReadRecords(records_.path()).size();
    EXPECT_EQ(Run({"/restart"}), 0);
    EXPECT_EQ(WaitForRecords(before + 1).size(), before + 1);
    Stop(user);
  }
}

TEST_F(Fnkri, TheRestartedServerGetsItsPortAndNothingElse) {
  FNKRI_IN_NAMESPACE();
  // the old server's listening socket, which the restart program inherits from it
  int number = 0;
  const int listener = fnk::testing::ListeningSocket(&number);
  ASSERT_GE(listener, 0);
  const std::string port = std::to_string(number);
  const pid_t old_server = Running("fnkserver.exe");
  const pid_t fnkri = Start({"/restart"}, "", {{"FNK_STANDIN_LISTEN", port}});
  ASSERT_TRUE(StillRunsAfter(fnkri, 300));
  close(listener);  // the old server ends
  Stop(old_server);
  EXPECT_EQ(WaitExit(fnkri, milliseconds(2000)), 0);
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields.at("listen"), "ok");
  EXPECT_EQ(records[0].fields.at("fds"), "0,1,2");
}

TEST_F(Fnkri, AServerWhoseFirstThreadEndedStillRuns) {
  FNKRI_IN_NAMESPACE();
  const pid_t server = RunningOnAfterItsFirstThread("fnkserver.exe");
  const pid_t fnkri = Start({"/restart"});
  EXPECT_TRUE(StillRunsAfter(fnkri, 1000));
  EXPECT_TRUE(ReadRecords(records_.path()).empty());  // no second server beside it
  Stop(server);
  EXPECT_EQ(WaitExit(fnkri, milliseconds(2000)), 0);
  EXPECT_EQ(WaitForRecords(1).size(), 1u);
}

TEST_F(Fnkri, NoProcessesLeftGivesOutOfMemory) {
  FNKRI_IN_NAMESPACE();
  chmod(app_.path().c_str(), 0755);
  chmod(updates_.path().c_str(), 0755);
  constexpr uid_t kUser = 61234;  // a user with no other process
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit one{1, 1};
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (setrlimit(RLIMIT_NPROC, &one) != 0 || setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0)
      _exit(100);
    execl(fnkri_.c_str(), fnkri_.c_str(), "/clientupdate", update_.c_str(), "", static_cast<char*>(nullptr));
    _exit(101);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid), 8);
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
}

}  // namespace
