#pragma once
// What the directory benchmarks share: the FNK_DC_* settings of the test
// domain controller as the library's environment, a private temporary
// folder, the median of the rounds, the library, and programs run (no shell)
// with their standard output into a file.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace fnk::bench {

inline std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Makes the temporary folder (the library's TMPDIR) and points Kerberos
// and the library at the server; empty when the settings are missing.
inline std::string PrepareDirectoryEnvironment() {
  if (Setting("FNK_DC_LDAP_URI").empty()) {
    std::fprintf(stderr, "no FNK_DC_* settings: run bench/fnktools/run.sh\n");
    return {};
  }
  char folder[] = "/tmp/fnktools-bench-XXXXXX";
  if (!mkdtemp(folder)) return {};
  setenv("TMPDIR", folder, 1);
  setenv("KRB5_CONFIG", Setting("FNK_DC_KRB5_CONFIG").c_str(), 1);
  setenv("KRB5CCNAME", Setting("FNK_DC_CCACHE").c_str(), 1);
  setenv("FNKTOOLS_LDAP_URI", Setting("FNK_DC_LDAP_URI").c_str(), 1);
  setenv("LDAPSASL_NOCANON", "on", 1);
  return folder;
}

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// dlopen of the library; null (and a message) when it does not load.
inline void* OpenLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  return library;
}

// Starts the program with its standard output into the file; -1 on failure.
inline pid_t StartToFile(std::vector<std::string> argv, const std::string& out_path) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// False unless the program ran and exited 0.
inline bool SpawnToFile(std::vector<std::string> argv, const std::string& out_path) {
  const pid_t pid = StartToFile(std::move(argv), out_path);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace fnk::bench
