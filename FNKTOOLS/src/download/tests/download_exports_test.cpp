// The download exports against the Python HTTP server on 127.0.0.1.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include "download_fixture.hpp"
#include "run_process.hpp"

namespace fnk::tools::testing {
namespace {

using std::chrono::milliseconds;

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // Binds port 0 so the kernel picks a free port, reads that port back, and closes the socket. A
  // later connect to that port then finds no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(DownloadTest, PollBeforeAnyDownloadIsRunning) {
  // With no download the state is kFinished with an empty target, which answers "1;" again and
  // again.
  EXPECT_STREQ(GetDownloadResult(), "1;");
  EXPECT_STREQ(GetDownloadResult(), "1;");
}

TEST_F(DownloadTest, AFinishedDownloadHandsOverItsPathOnce) {
  EXPECT_STREQ(InitDownload(server_.Url("/file/300000").c_str()), "0");
  EXPECT_EQ(WaitForEnd(), "0;" + Target());
  EXPECT_EQ(ReadFile(Target()), Pattern(300000));
  // Once the path has been handed over, every later poll answers "3;".
  EXPECT_STREQ(GetDownloadResult(), "3;");
  EXPECT_STREQ(GetDownloadResult(), "3;");
  // The next download replaces the file.
  EXPECT_STREQ(InitDownload(server_.Url("/file/10").c_str()), "0");
  EXPECT_EQ(WaitForEnd(), "0;" + Target());
  EXPECT_EQ(ReadFile(Target()), Pattern(10));
}

TEST_F(DownloadTest, FailuresAnswerTwoThenThreeAndKeepTheFile) {
  // Every URL below must end in "2;" then "3;". The old file stays because only a successful,
  // current transfer is renamed onto it.
  std::ofstream(Target()) << "before";
  const std::string urls[] = {
      server_.Url("/missing"),
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x",
      server_.Url("/redirect?to=ftp://127.0.0.1/x"),
      server_.Url("/redirect?to=file:///etc/passwd"),
      server_.Url("/loop/0"),
      server_.TlsUrl("/file/10"),
      "ftp://127.0.0.1/x",
      "file:///etc/passwd",
      "not a url",
  };
  for (const std::string& url : urls) {
    EXPECT_STREQ(InitDownload(url.c_str()), "0") << url;
    EXPECT_EQ(WaitForEnd(), "2;") << url;
    EXPECT_STREQ(GetDownloadResult(), "3;") << url;
    // The file keeps "before" because a failed transfer's temporary file is unlinked, never
    // renamed.
    EXPECT_EQ(ReadFile(Target()), "before") << url;
  }
}

TEST_F(DownloadTest, RedirectsWithinTheLimitAreFollowed) {
  EXPECT_STREQ(InitDownload(server_.Url("/redirect?to=/file/5").c_str()), "0");
  // A relative redirect target is followed within the 10-redirect limit.
  EXPECT_EQ(WaitForEnd(), "0;" + Target());
  EXPECT_EQ(ReadFile(Target()), Pattern(5));
}

TEST_F(DownloadTest, AFinishedFileThatCannotBeOpenedFailsOnce) {
  EXPECT_STREQ(InitDownload(server_.Url("/file/10").c_str()), "0");
  // Wait for the end without collecting: the answer would hand over the path.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat info{};
  // Stat is used instead of polling, since a poll would collect the answer. The wait runs until
  // the rename makes the target appear.
  while (stat(Target().c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  // The rename and the finished state are one step: the next poll sees it.
  ASSERT_EQ(unlink(Target().c_str()), 0);
  // Poll now finds that the target cannot be opened and answers "2;" once.
  EXPECT_STREQ(GetDownloadResult(), "2;");
  EXPECT_STREQ(GetDownloadResult(), "3;");
}

TEST_F(DownloadTest, UrlsAndPathsOver519CharactersAreRefused) {
  // The URL is padded to exactly 520 characters, which is refused; the answer before and after is
  // the same because nothing started.
  std::string url = server_.Url("/file/1?");
  url += std::string(520 - url.size(), 'a');
  std::string before = GetDownloadResult();
  EXPECT_STREQ(InitDownload(url.c_str()), "1");
  EXPECT_EQ(GetDownloadResult(), before);  // nothing started
  url.pop_back();
  // One character fewer, 519, is accepted.
  EXPECT_STREQ(InitDownload(url.c_str()), "0");
  EXPECT_EQ(WaitForEnd(), "0;" + Target());

  std::string deep = temp_;
  // Adds 61-character directories until the folder plus 11 passes 519, then expects Start to
  // refuse a target built in that folder.
  while (deep.size() + 11 <= 519) {
    deep += std::string(60, 'd') + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  setenv("TMPDIR", deep.c_str(), 1);
  EXPECT_STREQ(InitDownload(server_.Url("/file/1").c_str()), "1");
}

TEST_F(DownloadTest, KillDuringATransferClosesItAndKeepsTheFile) {
  // Covers both a slow body and a connection that sends nothing.
  for (const char* path : {"/trickle", "/stall"}) {
    std::ofstream(Target()) << "before";
    EXPECT_STREQ(InitDownload(server_.Url(path).c_str()), "0");
    // Waits for the server to report the connection, so the kill lands during a live transfer.
    ASSERT_TRUE(ServerSays(std::string("open ") + path));
    EXPECT_STREQ(GetDownloadResult(), "1;") << path;
    KillDownloadProcess();
    // Stop answers "3;" at once, before the thread has even ended.
    EXPECT_STREQ(GetDownloadResult(), "3;") << path;
    // The cancel reaches the socket: the server sees the connection close.
    EXPECT_TRUE(ServerSays(std::string("closed ") + path));
    EXPECT_STREQ(GetDownloadResult(), "3;") << path;
    EXPECT_EQ(ReadFile(Target()), "before") << path;
    // A download right after works.
    EXPECT_STREQ(InitDownload(server_.Url("/file/7").c_str()), "0");
    EXPECT_EQ(WaitForEnd(), "0;" + Target());
    EXPECT_EQ(ReadFile(Target()), Pattern(7));
  }
}

// The peak resident size of this process in KiB, reset by ResetPeak.
long PeakKib() {
  // VmHWM is the peak resident size in KiB; writing "5" to clear_refs resets it.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The partial download file's size.
long PartialSize(const std::string& folder) {
  // Gives the size of a matching file, or -1 when none is found. The prefix test plus the name
  // check skip the final target and leave only the temporary file.
  long size = -1;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      struct stat info{};
      if (name.rfind("fnk_nv.", 0) == 0 && name != "fnk_nv.txt" && stat((folder + name).c_str(), &info) == 0) {
        size = static_cast<long>(info.st_size);
      }
    }
    closedir(dir);
  }
  return size;
}

TEST_F(DownloadTest, AnEndlessBodyGoesToDiskNotToMemory) {
  ResetPeak();
  long before = PeakKib();
  EXPECT_STREQ(InitDownload(server_.Url("/endless").c_str()), "0");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until 64 MiB have reached the temporary file, then requires the peak to have grown by
  // less than 32 MiB. That shows the body went to disk.
  while (PartialSize(temp_) < 64L * 1024 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_GE(PartialSize(temp_), 64L * 1024 * 1024);
  EXPECT_STREQ(GetDownloadResult(), "1;");
  EXPECT_LT(PeakKib() - before, 32L * 1024);
  KillDownloadProcess();
  EXPECT_TRUE(ServerSays("closed /endless"));
  EXPECT_STREQ(GetDownloadResult(), "3;");
}

TEST_F(DownloadTest, ANewDownloadCancelsTheRunningOne) {
  EXPECT_STREQ(InitDownload(server_.Url("/trickle").c_str()), "0");
  ASSERT_TRUE(ServerSays("open /trickle"));
  // The second start cancels the first; the trickle connection must close, and the new file must
  // arrive.
  EXPECT_STREQ(InitDownload(server_.Url("/file/9").c_str()), "0");
  EXPECT_EQ(WaitForEnd(), "0;" + Target());
  EXPECT_EQ(ReadFile(Target()), Pattern(9));
  EXPECT_TRUE(ServerSays("closed /trickle"));
}

// A transfer that moves no byte for FNKTOOLS_DOWNLOAD_STALL_SECONDS ends
// as failed, in a host of its own; one that moves a byte now and then
// goes on.
TEST_F(DownloadTest, ATransferThatMovesNothingEndsAfterTheStallTime) {
  struct Case {
    const char* path;
    const char* answer;
  } cases[] = {{"/stall", "2;"}, {"/silent", "2;"}, {"/trickle", "1;"}};
  // Each case runs in a host process of its own with a stall time of 1 second. /stall and /silent
  // must fail within 3 seconds. /trickle must still be running after the host's 4000 wait.
  for (const Case& c : cases) {
    ProcessResult run = RunProcess({DOWNLOAD_HOST, server_.Url(c.path), "wait", "4000"},
                                   {{"TMPDIR", temp_}, {"FNKTOOLS_DOWNLOAD_STALL_SECONDS", "1"}}, {}, 30);
    ASSERT_EQ(run.exit_code, 0) << c.path;
    char answer[16] = {};
    double seconds = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "%15s %lf", answer, &seconds), 2) << run.out;
    EXPECT_STREQ(answer, c.answer) << c.path;
    if (std::string(c.answer) == "2;") {
      EXPECT_LT(seconds, 1.0 + 2.0) << c.path;  // the stall time, slack
    }
    EXPECT_TRUE(ServerSays(std::string("open ") + c.path)) << c.path;
    EXPECT_TRUE(ServerSays(std::string("closed ") + c.path)) << c.path;
  }
}

TEST_F(DownloadTest, KillWithoutADownloadAnswersCollected) {
  // Stop sets the collected state even when nothing runs.
  KillDownloadProcess();
  EXPECT_STREQ(GetDownloadResult(), "3;");
}

}  // namespace
}  // namespace fnk::tools::testing
