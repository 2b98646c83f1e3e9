// Named manual-reset events: state, lifetime by handles, other processes, hostile files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fnk/service/named_event.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::service {
namespace {

using fnk::testenv::TempFolder;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(NamedEventTest, ManualResetStateAndLifetime) {
  TempFolder folder;
  const std::string file = folder.Path() + "/fnk-event-FNK_SERVER_STOP";
  auto first = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Existed());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(first->IsSet());
  EXPECT_FALSE(first->Wait(0));

  auto second = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Existed());
  EXPECT_TRUE(first->Set());
  EXPECT_TRUE(second->IsSet());
  EXPECT_TRUE(second->Wait(0));
  EXPECT_TRUE(second->Wait(-1));  // manual reset: stays signalled
  EXPECT_TRUE(second->Reset());
  EXPECT_FALSE(first->Wait(20));
  first->Set();

  // The event lives while a handle holds it, and keeps its state.
  first.reset();
  EXPECT_TRUE(Exists(file));
  auto third = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Existed());
  EXPECT_TRUE(third->IsSet());
  third.reset();
  second.reset();
  EXPECT_FALSE(Exists(file));  // the last handle removed it

  // A file that no handle holds is no event: a new one starts not signalled.
  {
    std::ofstream stale(file, std::ios::binary);
    stale.write("\1\0\0\0", 4);
  }
  ::chmod(file.c_str(), 0644);
  fnk_event probe;
  EXPECT_EQ(fnk_event_open(&probe, folder.Path().c_str(), "FNK_SERVER_STOP"), -1);
  EXPECT_EQ(errno, ENOENT);
  auto fresh = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Existed());
  EXPECT_FALSE(fresh->IsSet());
}

TEST(NamedEventTest, AnotherProcessWaitsThroughTheCClient) {
  TempFolder folder;
  auto event = NamedEvent::Create("FNK_REPORT_SERVER_STOP", folder.Path());
  ASSERT_TRUE(event);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fnk_event ev;
    if (fnk_event_open(&ev, folder.Path().c_str(), "FNK_REPORT_SERVER_STOP") != 0) ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    const int rc = fnk_event_wait(&ev, 10000);
    fnk_event_close(&ev);
    ::_exit(rc == 0 ? 0 : 4);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the child sleep on the word
  const auto start = std::chrono::steady_clock::now();
  event->Set();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(NamedEventTest, TimedWaitEnds) {
  TempFolder folder;
  auto event = NamedEvent::Create("E", folder.Path());
  ASSERT_TRUE(event);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event->Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(NamedEventTest, RefusesHostileFilesAndNames) {
  TempFolder folder;
  const std::string dir = folder.Path();
  int error = 0;
  // a link to a file of someone else's choosing
  ASSERT_EQ(::symlink("/etc/passwd", (dir + "/fnk-event-LINK").c_str()), 0);
  EXPECT_FALSE(NamedEvent::Create("LINK", dir, &error));
  EXPECT_EQ(error, ELOOP);
  // a FIFO does not block the opener
  ASSERT_EQ(::mkfifo((dir + "/fnk-event-FIFO").c_str(), 0644), 0);
  EXPECT_FALSE(NamedEvent::Create("FIFO", dir, &error));
  EXPECT_EQ(error, EPERM);
  // writable by others
  { std::ofstream(dir + "/fnk-event-OPEN").write("\0\0\0\0", 4); }
  ::chmod((dir + "/fnk-event-OPEN").c_str(), 0666);
  EXPECT_FALSE(NamedEvent::Create("OPEN", dir, &error));
  EXPECT_EQ(error, EPERM);
  // owned by another user (only root can make one)
  if (::geteuid() == 0) {
    { std::ofstream(dir + "/fnk-event-FOREIGN").write("\0\0\0\0", 4); }
    ASSERT_EQ(::chown((dir + "/fnk-event-FOREIGN").c_str(), 65534, 65534), 0);
    ::chmod((dir + "/fnk-event-FOREIGN").c_str(), 0644);
    EXPECT_TRUE(NamedEvent::Create("FOREIGN", dir) == nullptr);
  }
  for (const char* name : {"", "a/b", "../x"}) EXPECT_FALSE(NamedEvent::Create(name, dir, &error)) << name;
  EXPECT_FALSE(NamedEvent::Create(std::string(300, 'n'), dir));
}

}  // namespace
}  // namespace fnk::service
