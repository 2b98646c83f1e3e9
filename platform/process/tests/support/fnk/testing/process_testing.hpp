#pragma once
// Test helpers for real processes: starting programs, the stand-in's start
// records, scratch folders and running a test in a PID namespace of its own.
#include <sys/types.h>

#include <time.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fnk/testenv/fixture_skip.hpp"

namespace fnk::testing {

// Starts argv[0] (no PATH search) with extra environment settings, in `cwd`
// when given; the pid, or -1. `unset` names are dropped from the inherited
// environment.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            const std::vector<std::string>& unset = {}, const std::string& cwd = "");

// Waits for a child: its exit code, 128 + signal when killed, -1 after the
// time-out (the child is then killed).
int WaitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True once the child has ended (its status stays for WaitExit).
bool HasEnded(pid_t pid);

// Reaps every ended child without waiting (a namespace's init collects orphans).
void ReapChildren();

// Waits until `done()` is true, checking every millisecond; false after the time-out.
template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct StartRecord {
  std::map<std::string, std::string> fields;
  std::vector<std::string> args;
};

// The stand-in's records in `folder`, oldest first.
std::vector<StartRecord> ReadRecords(const std::string& folder);

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // Copies `source` to path()/name (mode 0755) unless that exists; the path.
  std::string CopyProgram(const std::string& source, const std::string& name) const;

 private:
  std::string path_;
};

// True inside the PID namespace that RunCurrentTestInPidNamespace made.
bool InsidePidNamespace();

// Runs the current test again as PID 1 of a new PID and mount namespace with
// its own /proc. Its exit code; -1 with `why` set when that cannot be done
// (not root, no unshare).
int RunCurrentTestInPidNamespace(std::string& why);

// A TCP socket listening on 127.0.0.1 at a free port, inherited by programs
// started after it (no close-on-exec), as a server's may be; -1 on failure.
int ListeningSocket(int* port);

// The output of `ps -e -o stat=,comm=`: one (state, name) pair per process.
std::vector<std::pair<std::string, std::string>> PsList();

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ReapChildren();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

}  // namespace fnk::testing

// Runs the rest of the test body in a PID namespace of its own; without root
// (or namespaces) the fixture is unavailable: a skip, a failure where fixtures
// are required.
#define FNK_IN_PID_NAMESPACE()                                                              \
  do {                                                                                      \
    if (!::fnk::testing::InsidePidNamespace()) {                                            \
      std::string fnk_why;                                                                  \
      const int fnk_rc = ::fnk::testing::RunCurrentTestInPidNamespace(fnk_why);             \
      if (fnk_rc < 0) FNK_FIXTURE_UNAVAILABLE(fnk_why);                                     \
      EXPECT_EQ(fnk_rc, 0) << "the test failed inside its PID namespace (output above)";    \
      return;                                                                               \
    }                                                                                       \
  } while (0)
