/*
 * Advises huge pages over only the whole 2 MiB pages of a buffer.
 */
#include "frame/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace transport {

void AdviseHugePages(void* data, std::size_t size) {
  constexpr std::uintptr_t Huge = 2u << 20;
  if (size < 4 * Huge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end rounds down: 9 MiB at 1 MiB gives 2 MiB to 10 MiB.
  const std::uintptr_t begin = (start + Huge - 1) & ~(Huge - 1);
  const std::uintptr_t end = (start + size) & ~(Huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace transport
