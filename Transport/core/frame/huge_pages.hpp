#pragma once
// Large buffers written end to end take huge pages where the system offers
// them (transparent huge pages in madvise mode): far fewer page faults.
#include <cstddef>

namespace transport {

// Advises the whole 2 MiB pages inside [data, data + size); nothing for
// buffers under 8 MiB. Pages stay untouched until written.
void AdviseHugePages(void* data, std::size_t size);

}  // namespace transport
