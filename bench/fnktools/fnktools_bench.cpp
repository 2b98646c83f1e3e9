// GetADUsersListForNodeFromDomain over the bulk users of the test domain
// controller, side by side with `ldapsearch -E pr=1000/noprompt` of the same
// search (same base, filter, attributes and GSSAPI bind) into a file.
// Prints the median times of both and their ratio (target: at most 1.2).
//
// Needs the FNK_DC_* settings of testenv/dc-start.sh (see run.sh).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_setup.hpp"

extern char** environ;

namespace {

using fnk::bench::Median;
using fnk::bench::Seconds;
using fnk::bench::Setting;

// ldapsearch of the export's own search below `base` into a file; false on failure.
bool LdapSearch(const std::string& base, const std::string& out_path) {
  std::vector<std::string> argv{"/usr/bin/ldapsearch", "-Q", "-Y", "GSSAPI", "-LLL", "-E", "pr=1000/noprompt", "-H",
                                Setting("FNK_DC_LDAP_URI"), "-b", base,
                                "(&(objectCategory=person)(objectClass=user))", "cn", "description", "displayName",
                                "userAccountControl", "distinguishedName", "whenchanged", "ObjectSID", "ParentGuid"};
  return fnk::bench::SpawnToFile(argv, out_path);
}

long Lines(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string folder = fnk::bench::PrepareDirectoryEnvironment();
  if (folder.empty()) return 2;

  void* library = fnk::bench::OpenLibrary(FNKTOOLS_LIBRARY);
  if (!library) return 2;
  using Export = const char* (*)(const char*, const char*, int);
  auto list = reinterpret_cast<Export>(dlsym(library, "GetADUsersListForNodeFromDomain"));
  const std::string node = "OU=Bulk,OU=Corp," + Setting("FNK_DC_BASE_DN");
  const std::string ldif = folder + "/ldapsearch.ldif";

  std::vector<double> ours, theirs;
  std::string result;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    result = list("", node.c_str(), 1);
    auto t1 = std::chrono::steady_clock::now();
    if (!LdapSearch(node, ldif)) {
      std::fprintf(stderr, "ldapsearch failed\n");
      return 1;
    }
    auto t2 = std::chrono::steady_clock::now();
    ours.push_back(Seconds(t1 - t0));
    theirs.push_back(Seconds(t2 - t1));
    // the result files stay with the host: remove this round's
    std::size_t start = result.find("}}{{") + 4;
    std::remove(result.substr(start, result.find("}}", start) - start).c_str());
  }
  std::printf("export result (last round): %s\n", result.c_str());
  std::printf("ldapsearch output: %ld lines\n", Lines(ldif));
  const double a = Median(ours), b = Median(theirs);
  std::printf("GetADUsersListForNodeFromDomain: median %.3f s over %d rounds\n", a, rounds);
  std::printf("ldapsearch -E pr=1000/noprompt:  median %.3f s over %d rounds\n", b, rounds);
  std::printf("GetADUsersListForNodeFromDomain / ldapsearch: %s\n", fnk::bench::RatioVerdict(a / b).c_str());
  std::remove(ldif.c_str());
  rmdir(folder.c_str());
  return 0;
}
