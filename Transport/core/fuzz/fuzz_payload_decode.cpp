// Arbitrary bytes as a received payload.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  // The same bytes are decoded twice, once writing files to disk and once discarding them, so both
  // file sinks are reached.
  fuzz::Decode(payload, transport::FileSink::Disk);
  fuzz::Decode(payload, transport::FileSink::Discard);
  return 0;
}
