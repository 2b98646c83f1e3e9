// A host program of libFNK_SA.so for tests that run it inside a namespace:
//   fnk_sa_host LIBRARY routes              GetIPRouteTable
//   fnk_sa_host LIBRARY scan START END SIZE  GetDataForIPScan
//   fnk_sa_host LIBRARY first MAXNEW         GetWindowsNetworkResToINI
//   fnk_sa_host LIBRARY next MAXNEW          GetNextWindowsNetworkResToINI
// Prints the result on one line; exit 2 on a usage or loading error.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F Export(void* library, const char* name) {
  auto function = reinterpret_cast<F>(dlsym(library, name));
  if (function == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  return function;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  const char* command = argv[2];
  if (std::strcmp(command, "routes") == 0) {
    std::printf("%s\n", Export<const char* (*)()>(library, "GetIPRouteTable")());
  } else if (std::strcmp(command, "scan") == 0 && argc == 6) {
    auto scan = Export<const char* (*)(const char*, const char*, unsigned)>(library, "GetDataForIPScan");
    std::printf("%s\n", scan(argv[3], argv[4], static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10))));
  } else if (std::strcmp(command, "first") == 0 && argc == 4) {
    std::printf("%s\n", Export<const char* (*)(int)>(library, "GetWindowsNetworkResToINI")(std::atoi(argv[3])));
  } else if (std::strcmp(command, "next") == 0 && argc == 4) {
    std::printf("%d\n", Export<int (*)(int)>(library, "GetNextWindowsNetworkResToINI")(std::atoi(argv[3])));
  } else {
    return 2;
  }
  return 0;
}
