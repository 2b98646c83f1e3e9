/*
 * Runs a fake LDAP server as a child process for one test and learns how to reach it. The
 * constructor wires pipes to the child's stdin and stdout and spawns it. It then reads the single
 * line the child prints, made of "name=value" fields, to take the plain port, the LDAPS port and
 * the CA file. The write end of the child's stdin stays open for the object's life; closing it in
 * the destructor lets the child end by itself, with SIGKILL after about two seconds. Ready tells
 * whether that first line arrived, and Binds reads the log the server writes.
 */
#pragma once
// testenv/fake_ldap_server.py in a child process for one test: a high free
// port on loopback, its own certificate, a log of the binds it saw.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"

// The child is spawned with this process's own environment.
extern char** environ;

namespace fnk::tools::testing {

class FakeLdapServer {
 public:
  // `options` are the server's own ("--mode", "trickle", ...).
  FakeLdapServer(const std::string& state_folder, const std::vector<std::string>& options)
      : log_(state_folder + "/binds.log") {
    std::vector<std::string> argv{"/usr/bin/python3", FAKE_LDAP_SERVER, "--state", state_folder, "--log", log_};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    // The char pointers point into argv's strings, so argv must stay alive until posix_spawn
    // returns.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int in[2], out[2];
    // When a pipe fails the object is left with no child and no ports, so Ready() reports false.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 targets 0 and 1 do not inherit O_CLOEXEC, so the child keeps only these two ends
    // across exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // A failed spawn sets pid_ to -1, which skips the read loop below and the wait in the
    // destructor.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here lets the read below see end of file if the child dies.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      // A field without '=' gets the whole field as both name and value, since npos + 1 wraps to
      // 0.
      const std::string name = field.substr(0, field.find('=')), value = field.substr(field.find('=') + 1);
      if (name == "port") port_ = value;
      if (name == "ldaps") ldaps_port_ = value;
      if (name == "ca") ca_ = value;
    }
  }
  ~FakeLdapServer() {
    if (stdin_ >= 0) close(stdin_);  // the server ends when its input closes
    if (pid_ > 0) {
      // Waits up to 100 times 20 ms for a clean exit. If the loop already reaped the child, kill
      // normally fails and the second waitpid is skipped.
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
      if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same pipe and reap the same child a second time.
  FakeLdapServer(const FakeLdapServer&) = delete;
  FakeLdapServer& operator=(const FakeLdapServer&) = delete;

  // The LDAPS port is not part of the check, so LdapsUri() can be incomplete on a ready server.
  bool Ready() const { return !port_.empty() && !ca_.empty(); }
  std::string Uri() const { return "ldap://127.0.0.1:" + port_; }
  std::string LdapsUri() const { return "ldaps://127.0.0.1:" + ldaps_port_; }
  const std::string& CaFile() const { return ca_; }
  // One line per bind: "bind tls=yes|no dn=... password=<hex>".
  std::string Binds() const { return ReadFile(log_); }

 private:
  std::string log_;
  // -1 means no child was started.
  pid_t pid_ = -1;
  // -1 means no pipe to the child's input is open.
  int stdin_ = -1;
  std::string port_, ldaps_port_, ca_;
};

}  // namespace fnk::tools::testing
