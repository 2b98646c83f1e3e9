/*
 * Reads the running program's path from /proc/self/exe and returns its folder, trailing slash
 * included, from one static buffer that each call refills; any failure leaves an empty string.
 */
#include "fnk/common/module_directory.hpp"

#include <unistd.h>

#include <cstring>

namespace fnk::common {
namespace {

char ModuleDirectory[kModuleDirectorySize];

}  // namespace

const char* GetModuleDirectory() {
  std::memset(ModuleDirectory, 0, sizeof ModuleDirectory);
  char path[kModuleDirectorySize];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // At most 259 bytes fit with the terminating zero.
  if (n <= 0 || n >= kModuleDirectorySize) return ModuleDirectory;
  const void* last = memrchr(path, '/', static_cast<std::size_t>(n));
  if (last == nullptr) return ModuleDirectory;
  // The +1 keeps the slash: for /opt/fnk/app the last slash sits at index 8, so 9 bytes are
  // copied.
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(last) - path) + 1;
  std::memcpy(ModuleDirectory, path, length);
  return ModuleDirectory;
}

}  // namespace fnk::common
