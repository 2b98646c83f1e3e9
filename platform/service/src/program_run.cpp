/*
 * Runs a program with posix_spawn, with stdin and stderr on /dev/null and stdout captured through
 * a pipe, keeping at most 64 KiB of output. The child starts with an empty signal mask, default
 * signal handlers and only LC_ALL=C in its environment. RunProgram then reaps the child, and
 * result.ran is set only when the child exits normally.
 */
#include "fnk/service/program_run.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fnk::service {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments) {
  ProgramResult result;
  int pipeFds[2];
  // Both ends are close-on-exec; the child's dup2 onto fd 1 produces a copy without that flag, so
  // only its stdout stays open across exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  // SIGKILL and SIGSTOP are dropped because their dispositions cannot be changed.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char lang[] = "LC_ALL=C";
  char* envp[] = {lang, nullptr};

  pid_t pid = -1;
  // posix_spawn uses path as given, with no PATH search.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit room is 0, and reading continues so the child never blocks on a full pipe.
    const std::size_t room = kMaxOutput - result.output.size();
    result.output.append(buffer, std::min(static_cast<std::size_t>(n), room));
  }
  ::close(pipeFds[0]);
  int status = 0;
  // Retries after signals; any other waitpid error returns with ran false.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // A child killed by a signal leaves ran false.
  if (WIFEXITED(status)) {
    result.ran = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace fnk::service
