// Named manual-reset events: state, lifetime by handles, other processes, hostile files,
// folders and users.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "fnk/service/named_event.hpp"
#include "fnk/testenv/fixture_skip.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::service {
namespace {

using fnk::testenv::TempFolder;

// Uses lstat, so a symbolic link counts by itself rather than by what it points to.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Handles of one name share a manual-reset state, and the file lives until the last handle goes.
TEST(NamedEventTest, ManualResetStateAndLifetime) {
  TempFolder folder;
  const std::string file = folder.Path() + "/FNK_SERVER_STOP";
  // Open finds nothing before any Create.
  EXPECT_FALSE(NamedEvent::Open("FNK_SERVER_STOP", folder.Path()));
  auto first = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Existed());
  EXPECT_EQ(first->Path(), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The event file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(first->IsSet());
  EXPECT_FALSE(first->Wait(0));

  // A second Create of the same name opens the existing event and reports Existed.
  auto second = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Existed());
  EXPECT_TRUE(first->Set());
  EXPECT_TRUE(second->IsSet());
  EXPECT_TRUE(second->Wait(0));
  EXPECT_TRUE(second->Wait(-1));  // manual reset: stays signalled
  EXPECT_TRUE(second->Reset());
  EXPECT_FALSE(first->Wait(20));
  // The event is set again before the first handle is dropped, so the third handle can check that
  // the state outlives it.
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
    // A leftover file of the right name and mode that no handle holds.
    std::ofstream stale(file, std::ios::binary);
    stale.write("\1\0\0\0", 4);
  }
  ::chmod(file.c_str(), 0600);
  fnk_event probe;
  // The C client does not take such a file as an event: it returns -1 with ENOENT.
  EXPECT_EQ(fnk_event_open(&probe, folder.Path().c_str(), "FNK_SERVER_STOP"), -1);
  EXPECT_EQ(errno, ENOENT);
  auto fresh = NamedEvent::Create("FNK_SERVER_STOP", folder.Path());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Existed());
  EXPECT_FALSE(fresh->IsSet());
}

// The child opens through the C client, writes a ready byte, then waits up to 10 s; exit codes 2
// to 4 tell which step failed.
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
  // Timed from just before Set: the child must wake well within a second, not at its timeout.
  const auto start = std::chrono::steady_clock::now();
  event->Set();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ::close(ready[0]);
  ::close(ready[1]);
}

// A 50 ms wait on an unset event returns false no sooner than 50 ms.
TEST(NamedEventTest, TimedWaitEnds) {
  TempFolder folder;
  auto event = NamedEvent::Create("E", folder.Path());
  ASSERT_TRUE(event);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event->Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(NamedEventTest, MakesItsFolderForItsOwnerAlone) {
  TempFolder folder;
  const std::string dir = folder.Path() + "/events";
  EXPECT_FALSE(NamedEvent::Open("E", dir));  // no folder: no event, and no folder made
  EXPECT_NE(::access(dir.c_str(), F_OK), 0);
  // Create makes the missing folder with mode 0700.
  auto event = NamedEvent::Create("E", dir);
  ASSERT_TRUE(event);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(NamedEventTest, RefusesHostileFilesFoldersAndNames) {
  TempFolder folder;
  const std::string dir = folder.Path();
  // Makes a four-byte file of zeros with the given mode.
  auto write = [&](const std::string& name, mode_t mode) {
    std::ofstream(dir + "/" + name).write("\0\0\0\0", 4);
    ::chmod((dir + "/" + name).c_str(), mode);
  };
  // Each hostile object must make both Create and Open fail with the same errno, stored in error.
  struct Case {
    const char* title;
    std::function<void()> make;  // the hostile object, named like the case
    const char* name;
    int error;
    bool needsRoot;
  } cases[] = {
      {"a link to a file of someone else's choosing",
       [&] { ASSERT_EQ(::symlink("/etc/passwd", (dir + "/LINK").c_str()), 0); }, "LINK", ELOOP, false},
      {"a FIFO, which does not block the opener",
       [&] { ASSERT_EQ(::mkfifo((dir + "/FIFO").c_str(), 0600), 0); }, "FIFO", EPERM, false},
      {"writable by others", [&] { write("OPEN", 0666); }, "OPEN", EPERM, false},
      {"readable by others (any reader could lock it)", [&] { write("READ", 0604); }, "READ", EPERM, false},
      {"readable by the group", [&] { write("GROUP", 0640); }, "GROUP", EPERM, false},
      {"owned by another user",
       [&] {
         write("FOREIGN", 0600);
         ASSERT_EQ(::chown((dir + "/FOREIGN").c_str(), 65534, 65534), 0);
       },
       "FOREIGN", EPERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Changing a file's owner needs root, so that case is skipped for other users.
    if (c.needsRoot && ::geteuid() != 0) continue;
    c.make();
    int error = 0;
    EXPECT_FALSE(NamedEvent::Create(c.name, dir, &error));
    EXPECT_EQ(error, c.error);
    error = 0;
    EXPECT_FALSE(NamedEvent::Open(c.name, dir, &error));
    EXPECT_EQ(error, c.error);
  }
  int error = 0;
  // Names that are empty, contain a slash, or are . or .. fail with EINVAL.
  for (const char* name : {"", "a/b", "../x", ".", ".."}) {
    EXPECT_FALSE(NamedEvent::Create(name, dir, &error)) << name;
    EXPECT_EQ(error, EINVAL) << name;
  }
  // An over-long name fails too; its errno is not checked.
  EXPECT_FALSE(NamedEvent::Create(std::string(300, 'n'), dir));

  // folders that are not the caller's (or root's) alone
  struct FolderCase {
    const char* title;
    mode_t mode;
    uid_t owner;
  } folders[] = {
      {"a folder others may write", 0777, ::geteuid()},
      {"a sticky folder others may write, as /tmp and /dev/shm", 01777, ::geteuid()},
      {"a folder the group may write", 0770, ::geteuid()},
      {"a folder of another user", 0700, 65534},
  };
  for (const FolderCase& f : folders) {
    SCOPED_TRACE(f.title);
    // A folder owned by another user can only be set up as root.
    if (f.owner != ::geteuid() && ::geteuid() != 0) continue;
    const std::string sub = dir + "/folder" + std::to_string(f.mode) + "-" + std::to_string(f.owner);
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sub.c_str(), f.mode), 0);
    // Group -1 leaves the folder's group unchanged; only the owner is set.
    ASSERT_EQ(::chown(sub.c_str(), f.owner, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(NamedEvent::Create("E", sub, &error));
    EXPECT_EQ(error, EPERM);
    EXPECT_NE(::access((sub + "/E").c_str(), F_OK), 0);  // nothing made there
  }
  // A folder path that is a symbolic link fails with EPERM, even though the link leads to an
  // acceptable folder.
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/linked").c_str()), 0);
  EXPECT_FALSE(NamedEvent::Create("E", dir + "/linked", &error));
  EXPECT_EQ(error, EPERM);
}

// Runs `body` in a child process as uid and gid 65534; its exit code.
int AsAnotherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The order is groups, then gid, then uid: once the uid is dropped, the process can no longer
    // change its groups or gid. Exit 100 if any step fails.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, as shells do.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// As root, the owner creates the event; the other user's attempts run in forked children that drop
// to uid 65534.
TEST(NamedEventTest, AnotherUserCanNeitherOpenNorLockNorSquat) {
  if (::geteuid() != 0) FNK_FIXTURE_UNAVAILABLE("needs root to act as another user");
  TempFolder folder;
  ::chmod(folder.Path().c_str(), 0755);  // the way to the events' folder is open
  const std::string dir = folder.Path() + "/events";
  auto event = NamedEvent::Create("FNK_SERVER_STOP", dir);
  ASSERT_TRUE(event);
  const std::string file = dir + "/FNK_SERVER_STOP";
  // a read-only descriptor was all it took to hold or lock an event
  EXPECT_EQ(AsAnotherUser([&] { return ::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
  // Another user cannot create a file beside the event in the owner-only folder.
  EXPECT_EQ(AsAnotherUser([&] {
              return ::open((dir + "/FNK_REPORT_SERVER_STOP").c_str(), O_RDWR | O_CREAT, 0666) < 0 ? 0 : 1;
            }),
            0);
  // through the client, too
  EXPECT_EQ(AsAnotherUser([&] {
              fnk_event ev;
              return fnk_event_create(&ev, dir.c_str(), "FNK_REPORT_SERVER_STOP", 0, nullptr) != 0 ? 0 : 1;
            }),
            0);
  // The refused attempts leave no file behind.
  EXPECT_NE(::access((dir + "/FNK_REPORT_SERVER_STOP").c_str(), F_OK), 0);
}

// A lock held elsewhere makes Create fail with EWOULDBLOCK in well under 3 s instead of waiting
// for the holder.
TEST(NamedEventTest, ALockHeldByAnotherProcessIsNotWaitedForWithoutLimit) {
  TempFolder folder;
  std::ofstream(folder.Path() + "/E").write("\0\0\0\0", 4);
  ::chmod((folder.Path() + "/E").c_str(), 0600);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // only the owner can still do this: an exclusive lock kept
    const int fd = ::open((folder.Path() + "/E").c_str(), O_RDONLY);
    // flock needs no write access, so a read-only descriptor is enough to hold the exclusive lock;
    // pause keeps it until SIGKILL.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(holder, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  int error = 0;
  EXPECT_FALSE(NamedEvent::Create("E", folder.Path(), &error));
  EXPECT_EQ(error, EWOULDBLOCK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace fnk::service
