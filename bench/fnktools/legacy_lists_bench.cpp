// GetADUserList and GetADComputersList over the test domain (with the bulk
// users and computers of run.sh), each side by side with `ldapsearch -E
// pr=1000/noprompt` of the same search (same GSSAPI bind, base, filter and
// attributes) into a file. Prints the median times and ratios (target: at
// most 1.2).
//
// Needs the FNK_DC_* settings of testenv/dc-start.sh (see run.sh).
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_setup.hpp"

namespace {

using fnk::bench::Median;
using fnk::bench::Seconds;
using fnk::bench::Setting;

// One export compared with ldapsearch; export_name is looked up with dlsym, while filter and
// attributes build the matching ldapsearch command.
struct Case {
  const char* export_name;
  const char* filter;
  std::vector<std::string> attributes;
};

}  // namespace

int main(int argc, char** argv) {
  // A missing or non-numeric argument gives 5 or 1 rounds respectively, because atoi returns 0 and
  // the max raises it to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string folder = fnk::bench::PrepareDirectoryEnvironment();
  if (folder.empty()) return 2;
  void* library = fnk::bench::OpenLibrary(FNKTOOLS_LIBRARY);
  if (!library) return 2;
  using Export = const char* (*)(const char*);
  const std::string domain = Setting("FNK_DC_DNS_DOMAIN");
  const std::string ldif = folder + "/ldapsearch.ldif";
  // Each filter and attribute list mirrors the search of the export it is paired with.
  const Case cases[] = {
      {"GetADUserList", "(&(objectCategory=person)(objectClass=user))",
       {"cn", "description", "displayName", "userAccountControl"}},
      {"GetADComputersList", "(&(objectCategory=computer)(objectClass=computer))",
       {"cn", "description", "displayName", "distinguishedName", "dNSHostName", "name", "managedBy",
        "userAccountControl", "ObjectSID", "ParentGuid"}},
  };
  for (const Case& c : cases) {
    auto list = reinterpret_cast<Export>(dlsym(library, c.export_name));
    // -Q quiets SASL, -LLL prints plain LDIF, and the paged-results control fetches 1000 entries
    // per page below the domain's base DN.
    std::vector<std::string> search{"/usr/bin/ldapsearch", "-Q", "-Y", "GSSAPI", "-LLL", "-E", "pr=1000/noprompt",
                                    "-H", Setting("FNK_DC_LDAP_URI"), "-b", Setting("FNK_DC_BASE_DN"), c.filter};
    search.insert(search.end(), c.attributes.begin(), c.attributes.end());
    std::vector<double> ours, theirs;
    std::string result;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      // t0..t1 covers only the export call and t1..t2 only ldapsearch; a failed ldapsearch ends
      // the whole benchmark with status 1.
      result = list(domain.c_str());
      auto t1 = std::chrono::steady_clock::now();
      if (!fnk::bench::SpawnToFile(search, ldif)) {
        std::fprintf(stderr, "ldapsearch failed\n");
        return 1;
      }
      auto t2 = std::chrono::steady_clock::now();
      ours.push_back(Seconds(t1 - t0));
      theirs.push_back(Seconds(t2 - t1));
      // The export's result carries a file path between "}}{{" and the next "}}", for example
      // "{{0}}{{/tmp/f}}" gives "/tmp/f"; removing it keeps the files from piling up over the
      // rounds.
      std::size_t start = result.find("}}{{") + 4;
      std::remove(result.substr(start, result.find("}}", start) - start).c_str());
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("%s result (last round): %s\n", c.export_name, result.c_str());
    std::printf("%s: median %.3f s, ldapsearch -E pr=1000/noprompt: median %.3f s over %d rounds\n", c.export_name,
                a, b, rounds);
    std::printf("%s / ldapsearch: %s\n", c.export_name, fnk::bench::RatioVerdict(a / b).c_str());
  }
  // The LDIF is overwritten each round, so it is removed once; rmdir succeeds only on an empty
  // folder.
  std::remove(ldif.c_str());
  rmdir(folder.c_str());
  return 0;
}
