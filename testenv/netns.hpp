#pragma once
// C++ side of testenv/netns.sh for tests: a network namespace that lives as
// long as the object, and commands run by the helper.
//
//   if (auto why = fnk::testenv::NamespaceSkipReason(); !why.empty()) GTEST_SKIP() << why;
//   fnk::testenv::Netns ns("routes");           // "fnk-<pid>-routes"
//   ns.Helper({"addr", ns.Name(), "lo", "10.9.0.1/32"});
//   auto out = ns.Exec({"/usr/bin/ip", "-j", "route"});  // output, exit code
//
// Link with the CMake target fnk_testenv (it sets FNK_TESTENV_DIR).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace fnk::testenv {

struct CommandResult {
  int exit_code = -1;  // -1: could not run, killed or timed out
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs a program (no shell, no PATH search), bounded by a time-out.
inline CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_seconds = 120) {
  CommandResult result;
  if (argv.empty()) return result;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool timed_out = false;
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string HelperPath() { return std::string(FNK_TESTENV_DIR) + "/netns.sh"; }

// "" when the tests can make namespaces here, else why not.
inline std::string NamespaceSkipReason() {
  const CommandResult r = RunCommand({"/bin/bash", HelperPath(), "check"}, 30);
  if (r.exit_code == 0) return {};
  return r.err.empty() ? "network namespaces cannot be made here" : r.err;
}

class Netns {
 public:
  // tag: letters, digits, "-"; the name is "fnk-<pid>-<tag>".
  explicit Netns(const std::string& tag, const std::vector<std::string>& add_options = {})
      : name_("fnk-" + std::to_string(getpid()) + "-" + tag) {
    std::vector<std::string> args = {"add", name_};
    args.insert(args.end(), add_options.begin(), add_options.end());
    ok_ = Helper(args).exit_code == 0;
  }
  ~Netns() { Helper({"del", name_}); }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& Name() const { return name_; }
  bool Ok() const { return ok_; }

  // netns.sh with these arguments.
  static CommandResult Helper(const std::vector<std::string>& args, int timeout_seconds = 120) {
    std::vector<std::string> argv = {"/bin/bash", HelperPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, timeout_seconds);
  }

  // A command run inside this namespace.
  CommandResult Exec(const std::vector<std::string>& command, int timeout_seconds = 120) const {
    std::vector<std::string> args = {"exec", name_};
    args.insert(args.end(), command.begin(), command.end());
    return Helper(args, timeout_seconds);
  }

 private:
  std::string name_;
  bool ok_ = false;
};

}  // namespace fnk::testenv
