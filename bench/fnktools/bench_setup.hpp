#pragma once
// What the directory benchmarks share: the FNK_DC_* settings of the test
// domain controller as the library's environment, a private temporary
// folder and the library; programs run beside it come from spawn_to_file.hpp.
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

#include "../spawn_to_file.hpp"

extern char** environ;

namespace fnk::bench {

inline std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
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

// The target of every export / ldapsearch time ratio.
inline constexpr double kTargetRatio = 1.2;

// "ratio 1.204 (target <= 1.2): NOT met": three decimals, judged unrounded.
inline std::string RatioVerdict(double ratio, double target = kTargetRatio) {
  char text[96];
  std::snprintf(text, sizeof text, "ratio %.3f (target <= %.1f): %s", ratio, target,
                ratio <= target ? "met" : "NOT met");
  return text;
}

// dlopen of the library; null (and a message) when it does not load.
inline void* OpenLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  return library;
}

}  // namespace fnk::bench
