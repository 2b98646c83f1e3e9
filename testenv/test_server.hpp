#pragma once
// A test server (dns_server.py, smtp_server.py, ...) running in the background,
// in a namespace of netns.sh when one is named. Ready once it printed "READY";
// stopped by its id (TERM, then KILL) when the object goes.
//
//   fnk::testenv::TestServer dns(ns.Name(), {"/usr/bin/python3", fnk::testenv::Script("dns_server.py"),
//                                            "--table", table, "--address", "10.9.0.53"});
//   if (!dns.Ready()) FAIL() << dns.Error();
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "netns.hpp"

namespace fnk::testenv {

inline std::string Script(const std::string& name) { return std::string(FNK_TESTENV_DIR) + "/" + name; }

class TestServer {
 public:
  // ns empty: runs here. Waits up to timeout_ms for the "READY" line.
  TestServer(const std::string& ns, const std::vector<std::string>& command, int timeout_ms = 10000) {
    std::vector<std::string> argv;
    if (!ns.empty()) argv = {"/bin/bash", HelperPath(), "exec", ns};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    out_ = out[0];
    if (pid_ > 0) WaitReady(timeout_ms);
  }
  ~TestServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool Ready() const { return ready_; }
  // What the server printed up to its READY line (or instead of it).
  const std::string& Output() const { return output_; }
  // The rest of the READY line: "5353" for "READY 5353".
  std::string ReadyLine() const {
    std::size_t at = output_.find("READY");
    if (at == std::string::npos) return "";
    at = output_.find_first_not_of(' ', at + 5);
    return at == std::string::npos ? "" : output_.substr(at, output_.find_first_of("\r\n", at) - at);
  }

 private:
  void WaitReady(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    // until the READY line is whole
    while (output_.find('\n', std::min(output_.size(), output_.find("READY"))) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    ready_ = true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string output_;
};

}  // namespace fnk::testenv
