// Arbitrary bytes, in chunks of sizes taken from the input, into FrameReader.
#include <cstddef>
#include <cstdint>

#include "frame_header.hpp"
#include "log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 32;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  std::size_t left = size - 1;
  transport::FrameReader reader(1u << 20);
  while (left > 0) {
    auto [buffer, room] = reader.NextBuffer();
    if (room == 0) break;
    const std::size_t n = room < chunk ? room : (chunk < left ? chunk : left);
    for (std::size_t i = 0; i < n && i < left; ++i) buffer[i] = bytes[i];
    const std::size_t used = n < left ? n : left;
    const auto status = reader.Commit(used);
    bytes += used;
    left -= used;
    if (status == transport::FrameReader::Status::FrameReady) {
      const transport::FrameBody payload = reader.TakePayload();
      if (payload.Size() != reader.Length()) __builtin_trap();
      reader.Reset();
    } else if (status == transport::FrameReader::Status::BadHeader) {
      (void)transport::EscapeForLog(reader.HeaderText());
      reader.Reset();
    }
  }
  // The same bytes through Feed.
  transport::FrameReader whole(1u << 20);
  const char* rest = reinterpret_cast<const char*>(data);
  std::size_t remaining = size;
  while (remaining > 0) {
    transport::FrameReader::Status status;
    const std::size_t used = whole.Feed(rest, remaining, status);
    rest += used;
    remaining -= used;
    if (status == transport::FrameReader::Status::NeedMore) break;
    whole.Reset();
  }
  return 0;
}
