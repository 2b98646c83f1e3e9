// Arbitrary bytes as the inflated payload text: gzipped first, so the
// decoder's text parsing is reached.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "codec/gzip_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  transport::GzipWriter writer(1);
  writer.Write(data, size);
  writer.Finish();
  const std::string member = writer.TakeOutput();
  fuzz::Decode(member, transport::FileSink::Disk);
  return 0;
}
