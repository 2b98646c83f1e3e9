/*
 * Runs ShellOpen on a copy of the FNK_STANDIN program named fnkserver.exe and checks what the
 * started program recorded about itself, plus the codes for failures. SetUp puts the FNK_STANDIN_*
 * variables in this process's environment, which ShellOpen passes on. Each start then writes one
 * record into records_ and exits.
 */
#include "fnk/platform/shell_open.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "fnk/testing/process_testing.hpp"

namespace {

using fnk::platform::ShellOpen;
using fnk::testing::ReadRecords;
using fnk::testing::ScratchFolder;
using fnk::testing::StartRecord;

// The stand-in records its start in `records` and ends at once.
class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FNK_STANDIN_RECORDS", records_.path().c_str(), 1);
    setenv("FNK_STANDIN_ACTION", "exit", 1);
    program_ = folder_.CopyProgram(FNK_STANDIN, "fnkserver.exe");
  }
  void TearDown() override {
    unsetenv("FNK_STANDIN_RECORDS");
    unsetenv("FNK_STANDIN_ACTION");
  }
  // Polls until a record appears. More than one record fails the test, and an empty record is
  // returned on timeout.
  StartRecord WaitForOneRecord() {
    std::vector<StartRecord> list;
    EXPECT_TRUE(fnk::testing::WaitUntil([&] { return !(list = ReadRecords(records_.path())).empty(); }));
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? StartRecord{} : list[0];
  }
  ScratchFolder records_;
  ScratchFolder folder_;
  std::string program_;
};

TEST_F(ShellOpenTest, StartsDetachedWithSplitArgumentsInTheFolder) {
  // A caller under a service manager, with blocked and ignored signals.
  setenv("NOTIFY_SOCKET", "/run/notify", 1);
  // The notify variable, the blocked SIGUSR1 and the ignored SIGPIPE are set only around the call
  // and restored at once.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  const auto old_pipe = signal(SIGPIPE, SIG_IGN);
  ScratchFolder work;
  // In the text passed, c\\d keeps both backslashes because no quote follows, and \"e; yields a
  // literal quote. $(touch x) and `id` stay plain arguments, so no file x may appear.
  const int rc = ShellOpen(program_, "/start \"a b\" c\\\\d \\\"e; $(touch x) `id`", work.path());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  signal(SIGPIPE, old_pipe);
  unsetenv("NOTIFY_SOCKET");
  EXPECT_GT(rc, 32);

  const StartRecord r = WaitForOneRecord();
  const std::vector<std::string> expected = {program_, "/start", "a b", "c\\\\d", "\"e;", "$(touch", "x)", "`id`"};
  EXPECT_EQ(r.args, expected);
  EXPECT_EQ(r.fields.at("cwd"), work.path());
  EXPECT_NE(r.fields.at("ppid"), std::to_string(getpid()));  // never our child
  // sid equal to pid comes from the new session that ShellOpen requests.
  EXPECT_EQ(r.fields.at("sid"), r.fields.at("pid"));
  for (const char* fd : {"stdin", "stdout", "stderr"}) EXPECT_EQ(r.fields.at(fd), "/dev/null") << fd;
  // Signals 1 to 31; the C library keeps its own real-time ones.
  EXPECT_EQ(std::stoull(r.fields.at("sigblk"), nullptr, 16) & 0x7FFFFFFF, 0u);
  EXPECT_EQ(std::stoull(r.fields.at("sigign"), nullptr, 16) & 0x7FFFFFFF, 0u);
  EXPECT_EQ(r.fields.at("notify"), "0");
  EXPECT_FALSE(std::ifstream(work.path() + "/x").good());
}

TEST_F(ShellOpenTest, OnlyStandardInputAndOutputAreInherited) {
  // what a server that starts the restart program holds: its listening socket, a file,
  // a pipe, none of them close-on-exec
  const int listener = fnk::testing::ListeningSocket(nullptr);
  ASSERT_GE(listener, 0);
  const int file = open(program_.c_str(), O_RDONLY);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int high = dup2(file, 1000);
  // The socket, the file, both pipe ends and descriptor 1000 are all open without close-on-exec
  // here, yet only 0, 1 and 2 may reach the program.
  ASSERT_GT(ShellOpen(program_, "", ""), 32);
  const StartRecord r = WaitForOneRecord();
  EXPECT_EQ(r.fields.at("fds"), "0,1,2");
  for (int fd : {listener, file, pipe_fds[0], pipe_fds[1], high}) close(fd);
}

TEST_F(ShellOpenTest, RelativeNamesAndAnEmptyFolderUseTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  // The relative name is resolved against the current folder at the call, so the first argument
  // must be the absolute program_. The empty folder keeps the program in that folder.
  const int rc = ShellOpen("fnkserver.exe", "", "");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GT(rc, 32);
  const StartRecord r = WaitForOneRecord();
  EXPECT_EQ(r.args, std::vector<std::string>{program_});
  EXPECT_EQ(r.fields.at("cwd"), folder_.path());
}

TEST_F(ShellOpenTest, FailuresGiveTheShellsCodes) {
  const std::string f = folder_.path();
  std::ofstream(f + "/script.exe") << "echo no interpreter line\n";
  chmod((f + "/script.exe").c_str(), 0755);
  std::ofstream(f + "/plain.exe") << "data\n";
  chmod((f + "/plain.exe").c_str(), 0644);
  mkdir((f + "/folder.exe").c_str(), 0755);
  struct Case {
    std::string file;
    std::string directory;
    int code;
  };
  // The expected codes are 2 for a missing file in an existing folder or an empty name, and 3 for
  // a missing folder or a path through a file. A file without execute permission or a folder gives
  // 5, and an executable text file with no interpreter line gives 11.
  const Case cases[] = {
      {f + "/missing.exe", "", 2},
      {"missing-in-current-folder.exe", "", 2},
      {f + "/no/such/folder/a.exe", "", 3},
      {program_, f + "/no-such-folder", 3},
      {program_ + "/x", "", 3},
      {f + "/plain.exe", "", 5},
      {f + "/folder.exe", "", 5},
      {f + "/script.exe", "", 11},
      {"", "", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellOpen(c.file, "", c.directory), c.code) << c.file << " in " << c.directory;
  // None of the failing cases may have started anything.
  EXPECT_TRUE(ReadRecords(records_.path()).empty());
}

TEST(ShellCodeFromErrno, MapsResourceShortagesToOutOfMemory) {
  // Each resource shortage maps to 8, and success to a value above 32.
  for (int e : {ENOMEM, EAGAIN, E2BIG, EMFILE, ENFILE}) EXPECT_EQ(fnk::platform::ShellCodeFromErrno(e, "/x"), 8) << e;
  EXPECT_GT(fnk::platform::ShellCodeFromErrno(0, "/x"), 32);
}

}  // namespace
