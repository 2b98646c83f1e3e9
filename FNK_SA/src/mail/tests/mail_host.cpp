// A host program of SendEMail: loads libFNK_SA.so with dlopen, passes its
// arguments and prints the result.
//   mail_host LIBRARY DOMAIN SENDER NAME RECIPIENTS SUBJECT BODY ATTACHMENTS TIMEOUT_MS [REPEAT]
// With REPEAT it sends that many times and prints "<failed calls> <seconds>".
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 10 && argc != 11) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  using SendFn = int (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                         const char*, int);
  auto send = reinterpret_cast<SendFn>(dlsym(library, "SendEMail"));
  if (!send) return 3;
  if (argc == 11) {
    const int repeat = std::atoi(argv[10]);
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) {
      failed += send(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8], std::atoi(argv[9])) != 0;
    }
    std::printf("%d %.6f", failed, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  std::printf("%d", send(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8], std::atoi(argv[9])));
  return 0;
}
