// A host program of SendEMail: loads libFNK_SA.so with dlopen, passes its
// arguments and prints the result.
//   mail_host LIBRARY DOMAIN SENDER NAME RECIPIENTS SUBJECT BODY ATTACHMENTS TIMEOUT_MS
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 10) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  using SendFn = int (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                         const char*, int);
  auto send = reinterpret_cast<SendFn>(dlsym(library, "SendEMail"));
  if (!send) return 3;
  std::printf("%d", send(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8], std::atoi(argv[9])));
  return 0;
}
