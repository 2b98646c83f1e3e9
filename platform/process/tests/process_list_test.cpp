/*
 * Tests ProcessList against folders laid out like /proc and against the real one. Read is expected
 * to list each positive numbered entry with its comm name, and State to give the character from
 * its stat line, or '\0'. Runs tells whether any thread still lives. Repeated calls on one object
 * must show current contents.
 */
#include "fnk/platform/process_list.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "fnk/testing/process_testing.hpp"

namespace {

using fnk::platform::ProcessList;
using fnk::platform::ProcessName;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ProcessList, ReadsNumberedEntriesOfAFolder) {
  fnk::testing::ScratchFolder root;
  const std::string r = root.path();
  // Only 1 and 22 are expected: "abc" and "4x" are not numbers, 0 is no valid pid, and 33 has no
  // comm file.
  for (const char* dir : {"/1", "/22", "/33", "/abc", "/0", "/4x"}) mkdir((r + dir).c_str(), 0755);
  WriteFile(r + "/1/comm", "init\n");
  // Only one trailing line feed is stripped, so the expected name is "a b\n".
  WriteFile(r + "/22/comm", "a b\n\n");  // the name itself ends in a line feed
  // The state must be found after the last ')' even though the name spans a line feed.
  WriteFile(r + "/22/stat", "22 (a b\n) Z 1 2 3\n");
  WriteFile(r + "/abc/comm", "not a process\n");
  WriteFile(r + "/0/comm", "zero\n");
  WriteFile(r + "/4x/comm", "bad\n");
  // 33 has no comm: it ended meanwhile.

  std::vector<ProcessName> list;
  ASSERT_TRUE(ProcessList(r).Read(list));
  std::sort(list.begin(), list.end(), [](const ProcessName& a, const ProcessName& b) { return a.pid < b.pid; });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pid, 1);
  EXPECT_EQ(list[0].name, "init");
  EXPECT_EQ(list[1].pid, 22);
  EXPECT_EQ(list[1].name, "a b\n");
  EXPECT_EQ(ProcessList(r).State(22), 'Z');
  EXPECT_EQ(ProcessList(r).State(1), '\0');   // no stat line
  EXPECT_EQ(ProcessList(r).State(33), '\0');  // gone
}

TEST(ProcessList, FailsWithoutTheFolder) {
  // The list starts non-empty so the test can see that a failed Read empties it.
  std::vector<ProcessName> list{{1, "x"}};
  EXPECT_FALSE(ProcessList("/nonexistent-proc").Read(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ProcessList("/nonexistent-proc").State(1), '\0');
}

TEST(ProcessList, SeesRealProcessesAndTheirStates) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info{};
  // WNOWAIT collects the exit without reaping, so the child stays a zombie until WaitExit below.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  ProcessList proc;
  EXPECT_EQ(proc.State(child), 'Z');

  std::vector<ProcessName> list;
  ASSERT_TRUE(proc.Read(list));
  const auto self = std::find_if(list.begin(), list.end(), [](const ProcessName& p) { return p.pid == getpid(); });
  ASSERT_NE(self, list.end());
  EXPECT_EQ(self->name, "process_tests");
  // The test reads its own stat while it runs, so 'R' is expected.
  EXPECT_EQ(proc.State(getpid()), 'R');
  EXPECT_EQ(fnk::testing::WaitExit(child), 0);
  EXPECT_EQ(proc.State(child), '\0');
}

TEST(ProcessList, AProcessRunsWhileAnyOfItsThreadsLives) {
  ProcessList proc;
  fnk::testing::ScratchFolder records;
  // its first thread ends, another waits on ("Zl" in ps)
  const pid_t threads = fnk::testing::Spawn({FNK_STANDIN}, {{"FNK_STANDIN_ACTION", "leader-exit"},
                                                            {"FNK_STANDIN_RECORDS", records.path()}});
  ASSERT_GT(threads, 0);
  // The spawned program records only once its first thread shows as 'Z', so a record means the
  // state checked below is settled.
  ASSERT_TRUE(fnk::testing::WaitUntil([&] { return !fnk::testing::ReadRecords(records.path()).empty(); }));
  EXPECT_EQ(proc.State(threads), 'Z');
  // A 'Z' leader with a live thread counts as running, while a fully ended, unreaped process does
  // not.
  EXPECT_TRUE(proc.Runs(threads));
  // every thread ended, not reaped yet
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(proc.State(zombie), 'Z');
  EXPECT_FALSE(proc.Runs(zombie));
  EXPECT_TRUE(proc.Runs(getpid()));
  // the threaded one killed: all its threads end with it
  kill(threads, SIGKILL);
  siginfo_t ended{};
  // WNOWAIT makes sure every thread has ended but leaves the process unreaped, so Runs is checked
  // on a zombie and again after reaping.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(threads), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(proc.Runs(threads));
  EXPECT_EQ(fnk::testing::WaitExit(threads), 128 + SIGKILL);
  EXPECT_EQ(fnk::testing::WaitExit(zombie), 0);
  EXPECT_FALSE(proc.Runs(threads));  // gone
}

TEST(ProcessList, RepeatedReadsFollowRenamesAndEnds) {
  auto name_of = [](const std::vector<ProcessName>& list, pid_t pid) {
    for (const ProcessName& p : list) {
      if (p.pid == pid) return p.name;
    }
    return std::string("(not listed)");
  };
  ProcessList proc;
  std::vector<ProcessName> list;
  const pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(proc.Read(list));
  EXPECT_EQ(name_of(list, getpid()), "process_tests");
  // The forked child keeps the parent's name.
  EXPECT_EQ(name_of(list, child), "process_tests");

  // The name is set back right after the Read so that later checks still see "process_tests".
  prctl(PR_SET_NAME, "renamed", 0, 0, 0);
  ASSERT_TRUE(proc.Read(list));
  prctl(PR_SET_NAME, "process_tests", 0, 0, 0);
  EXPECT_EQ(name_of(list, getpid()), "renamed");

  kill(child, SIGKILL);
  EXPECT_EQ(fnk::testing::WaitExit(child), 128 + SIGKILL);
  ASSERT_TRUE(proc.Read(list));
  EXPECT_EQ(name_of(list, child), "(not listed)");
  EXPECT_EQ(name_of(list, getpid()), "process_tests");
}

TEST(ProcessList, RepeatedReadsOfAFolder) {
  fnk::testing::ScratchFolder root;
  const std::string r = root.path();
  mkdir((r + "/7").c_str(), 0755);
  WriteFile(r + "/7/comm", "first\n");
  ProcessList proc(r);
  std::vector<ProcessName> list;
  ASSERT_TRUE(proc.Read(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "first");
  WriteFile(r + "/7/comm", "second\n");
  ASSERT_TRUE(proc.Read(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "second");
  std::remove((r + "/7/comm").c_str());
  rmdir((r + "/7").c_str());
  ASSERT_TRUE(proc.Read(list));
  EXPECT_TRUE(list.empty());
  // With the root folder removed, Read must fail.
  rmdir(r.c_str());
  EXPECT_FALSE(proc.Read(list));
}

}  // namespace
