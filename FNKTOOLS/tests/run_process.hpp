/*
 * RunProcess builds the child's environment from environ without the dropped names, plus `set`. It
 * spawns argv[0] by path with standard output on a pipe and reads until end of file or the
 * timeout, sending SIGKILL at the timeout. It then reaps the child with wait4 to get the exit code
 * and processor time.
 */
#pragma once
// Runs a program (no shell, no PATH search) with extra environment settings
// and gives its standard output; bounded by a timeout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace fnk::tools::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  double seconds = 0;      // wall-clock time of the run
  double cpu_seconds = 0;  // processor time of the program (user and system)
};

// `unset` names are removed from the inherited environment; `set` adds or replaces.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set,
                                const std::vector<std::string>& unset = {}, int timeout_seconds = 60) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Names in `set` are dropped from the inherited environment, so each appears only once.
    bool dropped = set.count(name) > 0;
    for (const std::string& u : unset) dropped = dropped || u == name;
    if (!dropped) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A copy, because posix_spawn needs non-const char pointers.
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  ProcessResult result;
  int pipe_fds[2];
  // With O_CLOEXEC, the child keeps only the dup2'd standard output, not the raw pipe ends. A
  // failure here leaves exit_code -1 and no output.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so args[0] must be a path; standard input and standard error
  // are inherited.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never see end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(timeout_seconds);
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    // A poll time-out or an interrupted poll loops back to check the deadline again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    // End of file comes only once every holder of the write end has closed it, so a descendant
    // that keeps standard output open holds the loop until the deadline.
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  rusage usage {};
  // Blocks until the child ends; after SIGKILL this reaps it.
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // A child ended by a signal, including the time-out kill, reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace fnk::tools::testing
