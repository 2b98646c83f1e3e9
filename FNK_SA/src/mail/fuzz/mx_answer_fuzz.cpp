/*
 * Feeds arbitrary bytes to the MX answer parser and aborts if it returns a name that is empty or
 * longer than 1024 characters.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mx_lookup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string& name : fnk::sa::MxLookup::ParseAnswer(data, size)) {
    if (name.empty() || name.size() > 1024) std::abort();
  }
  return 0;
}
