// A host program for the network tests: runs the steps of its command line
// against libFNKTOOLS.so and prints one line per step.
//
//   network_host STEP [-- STEP ...]
//   STEP: ipaddrs | ip4from6 TEXT | netname TEXT | dfs PATH | sid | in-domain
//         | sleep MS | params [FILL] (buffers holding FILL characters on entry; prints
//           "computer|user|domain|flag|guards ok" or "...|guards broken")
//   A lookup step prints its answer and, after a tab, the milliseconds it took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fnktools.h"

namespace {

constexpr int kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

struct GuardedBuffer {
  std::vector<unsigned char> bytes;
  std::size_t size;
  GuardedBuffer(std::size_t size, std::size_t fill) : bytes(size + kGuard, kGuardByte), size(size) {
    std::memset(bytes.data(), 'x', fill);
    bytes[fill] = '\0';
  }
  char* text() { return reinterpret_cast<char*>(bytes.data()); }
  bool Intact() const {
    for (std::size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != kGuardByte) return false;
    }
    return true;
  }
};

void Params(std::size_t fill) {
  GuardedBuffer computer(260, fill), user(260, fill), domain(260, fill), flag(2, fill > 1 ? 1 : fill);
  GetCurrentUserParams(computer.text(), user.text(), domain.text(), flag.text());
  bool intact = computer.Intact() && user.Intact() && domain.Intact() && flag.Intact();
  std::printf("%s|%s|%s|%s|%s\n", computer.text(), user.text(), domain.text(), flag.text(),
              intact ? "guards ok" : "guards broken");
}

template <typename Call>
void Timed(Call call) {
  auto start = std::chrono::steady_clock::now();
  std::string answer = call();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("%s\t%lld\n", answer.c_str(), static_cast<long long>(took.count()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<std::string>> steps(1);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      steps.emplace_back();
    } else {
      steps.back().push_back(argv[i]);
    }
  }
  for (const auto& step : steps) {
    const std::string what = step.empty() ? "" : step[0];
    const char* arg = step.size() > 1 ? step[1].c_str() : "";
    if (what == "ipaddrs") {
      std::printf("%s\n", GetIpAddrs());
    } else if (what == "ip4from6") {
      Timed([&] { return std::string(GetIP4FromIP6(arg)); });
    } else if (what == "netname") {
      Timed([&] { return std::string(GetNetNameByIP(arg)); });
    } else if (what == "dfs") {
      std::printf("%d\n", TestDfsShare(arg));
    } else if (what == "sid") {
      std::printf("%s\n", GetCurrentUserSID());
    } else if (what == "in-domain") {
      std::printf("%s\n", UserInDomain());
    } else if (what == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(arg, nullptr, 10)));
    } else if (what == "params") {
      Params(step.size() > 1 ? std::strtoul(arg, nullptr, 10) : 0);
    } else {
      std::fprintf(stderr, "unknown step %s\n", what.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
