// GetADStructureFromDomain of the test domain side by side with
// `ldapsearch -E pr=1000/noprompt` of the same four searches OR-ed into one
// (same base, attributes and GSSAPI bind) into a file. Each run is a process
// of its own: prints both median times, their ratio (target: at most 1.2)
// and both peak resident sizes.
//
//   fnktools_structure_bench [ROUNDS [DOMAIN LDAP_URI BASE_DN]]
// DOMAIN names another domain than the default one: the export scans it by
// that text and ldapsearch asks its controller LDAP_URI below BASE_DN.
//
// Needs the FNK_DC_* settings of testenv/dc-start.sh (the default domain).
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_setup.hpp"

namespace {

using fnk::bench::Median;
using fnk::bench::Setting;

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Waits for the child and reads its time and peak resident size.
Run Finish(pid_t pid, std::chrono::steady_clock::time_point start) {
  Run run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The export in a child process: load, scan, exit.
Run Export(const std::string& domain) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    void* library = dlopen(FNKTOOLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) _exit(2);
    using Scan = const char* (*)(const char*);
    const char* result = reinterpret_cast<Scan>(dlsym(library, "GetADStructureFromDomain"))(domain.c_str());
    std::string text = result;
    std::size_t at = text.find("}}{{");
    if (text.compare(0, 5, "{{0}}") != 0 || at == std::string::npos) _exit(1);
    std::remove(text.substr(at + 4, text.find("}}", at + 4) - at - 4).c_str());
    _exit(0);
  }
  return pid > 0 ? Finish(pid, start) : Run();
}

Run LdapSearch(const std::string& uri, const std::string& base, const std::string& out_path) {
  std::vector<std::string> argv{
      "/usr/bin/ldapsearch", "-Q", "-Y", "GSSAPI", "-LLL", "-E", "pr=1000/noprompt", "-H", uri, "-b", base,
      "(|(objectCategory=domain)(objectCategory=builtinDomain)(&(objectCategory=container)(objectClass=container)"
      "(!(showInAdvancedViewOnly=TRUE)))(objectCategory=organizationalUnit))",
      "distinguishedName", "ParentGuid", "ObjectGUID", "Name", "whenchanged"};
  auto start = std::chrono::steady_clock::now();
  const pid_t pid = fnk::bench::StartToFile(argv, out_path);
  return pid > 0 ? Finish(pid, start) : Run();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string folder = fnk::bench::PrepareDirectoryEnvironment();
  if (folder.empty()) return 2;
  const std::string ldif = folder + "/ldapsearch.ldif";
  const bool other = argc > 4;
  const std::string domain = other ? argv[2] : Setting("FNK_DC_DNS_DOMAIN");
  const std::string uri = other ? argv[3] : Setting("FNK_DC_LDAP_URI");
  const std::string base = other ? argv[4] : Setting("FNK_DC_BASE_DN");

  std::vector<double> ours, theirs;
  long our_peak = 0, their_peak = 0;
  for (int i = 0; i < rounds; ++i) {
    Run a = Export(domain), b = LdapSearch(uri, base, ldif);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "%s failed\n", a.ok ? "ldapsearch" : "GetADStructureFromDomain");
      return 1;
    }
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    our_peak = std::max(our_peak, a.peak_kb);
    their_peak = std::max(their_peak, b.peak_kb);
  }
  const double a = Median(ours), b = Median(theirs);
  std::printf("GetADStructureFromDomain(%s): median %.3f s over %d rounds, peak resident %ld KiB\n", domain.c_str(), a,
              rounds, our_peak);
  std::printf("ldapsearch -E pr=1000/noprompt: median %.3f s over %d rounds, peak resident %ld KiB\n", b, rounds,
              their_peak);
  std::printf("GetADStructureFromDomain / ldapsearch: %s\n", fnk::bench::RatioVerdict(a / b).c_str());
  std::remove(ldif.c_str());
  rmdir(folder.c_str());
  return 0;
}
