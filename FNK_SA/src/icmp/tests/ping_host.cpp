// A host program of the ping exports: loads libFNK_SA.so with dlopen and prints
// what an export returned.
//   ping_host LIBRARY host ADDRESS           the text of GetHostByIPWithICMP
//   ping_host LIBRARY host-loop N ADDRESS    "<fds before> <fds after>" around N calls
//   ping_host LIBRARY range START END        the text of GetRangeByICMPAsyncPing
//   ping_host LIBRARY resources              the text of GetWindowsNetworkResToINI(100)
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  using HostFn = const char* (*)(const char*);
  using RangeFn = const char* (*)(const char*, const char*);
  auto host = reinterpret_cast<HostFn>(dlsym(library, "GetHostByIPWithICMP"));
  auto range = reinterpret_cast<RangeFn>(dlsym(library, "GetRangeByICMPAsyncPing"));
  auto resources = reinterpret_cast<const char* (*)(int)>(dlsym(library, "GetWindowsNetworkResToINI"));
  if (!host || !range || !resources) return 3;
  if (std::strcmp(argv[2], "resources") == 0) {
    std::fputs(resources(100), stdout);
  } else if (argc < 4) {
    return 2;
  } else if (std::strcmp(argv[2], "host") == 0) {
    std::fputs(host(argv[3]), stdout);
  } else if (std::strcmp(argv[2], "range") == 0 && argc == 5) {
    std::fputs(range(argv[3], argv[4]), stdout);
  } else if (std::strcmp(argv[2], "host-loop") == 0 && argc == 5) {
    const int before = OpenDescriptors();
    for (int i = std::atoi(argv[3]); i > 0; --i) host(argv[4]);
    std::printf("%d %d", before, OpenDescriptors());
  } else {
    return 2;
  }
  // At once: a leak report of a library at exit must not swallow the answer.
  std::fflush(stdout);
  return 0;
}
