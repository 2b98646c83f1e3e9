// FNK_SA side by side with the standard tools on the same data (run.sh sets
// the scene up in network namespaces):
//   fnk_sa_bench routes ROUNDS     GetIPRouteTable against `ip route` into a file
//   fnk_sa_bench resources ROUNDS  the first resource pass against smbtree (which,
//                                  like the pass, looks for the master browsers
//                                  first) and against `smbclient -L` of every
//                                  server (FNK_SMB_SERVER_<i>_ADDRESS), which does not
// Prints the median times and their ratios (target: at most 1.2) with "met" or "NOT met".
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../spawn_to_file.hpp"

namespace {

using fnk::bench::Median;
using fnk::bench::SpawnToFile;

double Time(const std::function<bool()>& run, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = run() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t Lines(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Workgroups (lines without a leading tab) and servers (one tab) that smbtree printed.
std::pair<int, int> TreeCounts(const std::string& path) {
  std::ifstream in(path);
  std::pair<int, int> counts{0, 0};
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] != '\t') ++counts.first;
    else if (line.size() > 1 && line[1] != '\t') ++counts.second;
  }
  return counts;
}

// Domains (type 1) and servers (type 2) in the INI file of a pass.
std::pair<int, int> IniCounts(const std::string& path) {
  std::ifstream in(path);
  std::pair<int, int> counts{0, 0};
  for (std::string line; std::getline(in, line);) {
    const auto key = line.find("NODETYPE=");
    if (key == std::string::npos) continue;
    const char type = line[key + 9];
    if (type == '1') ++counts.first;
    if (type == '2') ++counts.second;
  }
  return counts;
}

void Report(const char* what, const char* tool, const std::vector<double>& ours, const std::vector<double>& theirs) {
  const double a = Median(ours);
  const double b = Median(theirs);
  std::printf("%-34s %9.2f ms   %-26s %9.2f ms   ratio %.3f (target <= 1.2: %s)\n", what, a * 1000, tool,
              b * 1000, a / b, a / b <= 1.2 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  void* library = dlopen(FNK_SA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp ? tmp : "/tmp";
  std::vector<double> ours, theirs;
  bool ok = true;
  if (mode == "routes") {
    auto routes = reinterpret_cast<const char* (*)()>(dlsym(library, "GetIPRouteTable"));
    std::string path;
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(Time([&] { return *(path = routes()).c_str() != '\0'; }, ok));
      theirs.push_back(Time([&] { return SpawnToFile({"/usr/sbin/ip", "route"}, folder + "/ip-route.txt", true); }, ok));
    }
    std::printf("routes: %zu lines (ours, with the count line), %zu lines (ip route)\n", Lines(path),
                Lines(folder + "/ip-route.txt"));
    Report("GetIPRouteTable", "ip route > file", ours, theirs);
  } else if (mode == "resources") {
    auto first = reinterpret_cast<const char* (*)(int)>(dlsym(library, "GetWindowsNetworkResToINI"));
    std::vector<std::string> servers;
    for (int i = 0;; ++i) {
      const char* address = std::getenv(("FNK_SMB_SERVER_" + std::to_string(i) + "_ADDRESS").c_str());
      if (address == nullptr) break;
      servers.push_back(address);
    }
    const std::string conf = folder + "/smbclient.conf";
    std::ofstream(conf) << "[global]\n  client min protocol = NT1\n  client max protocol = NT1\n"
                        << "  lock directory = " << folder << "\n  state directory = " << folder
                        << "\n  cache directory = " << folder << "\n  private dir = " << folder
                        << "\n  include = " << (std::getenv("FNK_SMB_CONF") ? std::getenv("FNK_SMB_CONF") : "")
                        << "\n";
    std::vector<double> tree;
    std::string ini;
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(Time([&] { return *(ini = first(30000)).c_str() != '\0'; }, ok));
      theirs.push_back(Time(
          [&] {
            bool all = true;
            for (const std::string& server : servers) {
              all = SpawnToFile({"/usr/bin/smbclient", "-s", conf, "-N", "-m", "NT1", "-L", server},
                                folder + "/smbclient.txt", true) &&
                    all;
            }
            return all;
          },
          ok));
      // "-N" makes smbtree 4.17 crash in its credentials callback; an empty password does not.
      tree.push_back(
          Time([&] { return SpawnToFile({"/usr/bin/smbtree", "-s", conf, "-U", "guest%"}, folder + "/smbtree.txt", true); },
               ok));
    }
    const auto in_ini = IniCounts(ini);
    const auto in_tree = TreeCounts(folder + "/smbtree.txt");
    std::printf("network: %d workgroups, %d servers (ours); %d workgroups, %d servers (smbtree)\n", in_ini.first,
                in_ini.second, in_tree.first, in_tree.second);
    if (in_ini != in_tree) ok = false;
    Report("GetWindowsNetworkResToINI", "smbtree", ours, tree);
    Report("GetWindowsNetworkResToINI", "smbclient -L per server", ours, theirs);
  } else {
    return 2;
  }
  if (!ok) std::printf("(some runs failed)\n");
  return ok ? 0 : 1;
}
