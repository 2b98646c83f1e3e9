/*
 * An atomic count of held descriptors, checked against a cap that TryHold reads from the soft
 * open-file limit on every call, so a changed limit applies at once.
 */
#include "files/held_files.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace transport {

namespace {

constexpr std::size_t MinimumCap = 16;
constexpr std::size_t UnlimitedCap = 1u << 20;

}  // namespace

std::size_t HeldFiles::Cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UnlimitedCap;
  // Examples: a limit of 1024 gives 256, and 40 gives 10, which is raised to 16; the clamp to 4 Mi
  // keeps the cap at most 1 Mi.
  return std::max<std::size_t>(MinimumCap, std::min<rlim_t>(limit.rlim_cur, UnlimitedCap * 4) / 4);
}

bool HeldFiles::TryHold(std::size_t count) {
  const std::size_t cap = Cap();
  std::size_t held = held_.load();
  do {
    if (held + count > cap) return false;
  } while (!held_.compare_exchange_weak(held, held + count));
  return true;
}

void HeldFiles::Release(std::size_t count) { held_.fetch_sub(count); }

HeldFiles& HeldFileDescriptors() {
  static HeldFiles* files = new HeldFiles;
  return *files;
}

}  // namespace transport
