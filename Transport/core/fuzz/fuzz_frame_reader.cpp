// Arbitrary bytes into FrameReader the way a connection reads them, in chunk
// sizes drawn from the input: small reads handed over with Feed, and reads
// straight into the body buffer once it has room (NextBuffer and Commit).
// The same bytes through FeedStreamed give the same frames.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "frame/frame_header.hpp"
#include "log/log.hpp"

namespace {

std::string Frames;  // tag and body of each frame, as the kept reader saw them

void Check(transport::FrameReader& reader, transport::FrameReader::Status status) {
  if (status == transport::FrameReader::Status::FrameReady) {
    const transport::FrameBody payload = reader.TakePayload();
    if (payload.Size() != reader.Length()) __builtin_trap();
    Frames.append(reader.Tag()).append(payload.View()).push_back('|');
    reader.Reset();
  } else if (status == transport::FrameReader::Status::BadHeader) {
    (void)transport::EscapeForLog(reader.HeaderText());
    reader.Reset();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed = 0;
  std::memcpy(&seed, data, sizeof seed);
  std::minstd_rand random(seed);
  const char* bytes = reinterpret_cast<const char*>(data) + sizeof seed;
  std::size_t left = size - sizeof seed;
  // Where a connection would read straight into the body, scaled down.
  const std::size_t directFrom = 1 + random() % 64;
  transport::FrameReader reader(1u << 20);
  Frames.clear();
  const char* const start = bytes;
  const std::size_t total = left;
  while (left > 0) {
    const std::size_t chunk = std::min<std::size_t>(left, 1 + random() % 300);
    if (reader.Room() >= directFrom) {
      auto [buffer, room] = reader.NextBuffer();
      const std::size_t n = std::min(room, chunk);
      std::memcpy(buffer, bytes, n);
      bytes += n;
      left -= n;
      Check(reader, reader.Commit(n));
      continue;
    }
    std::size_t offered = chunk;
    while (offered > 0) {
      transport::FrameReader::Status status;
      const std::size_t used = reader.Feed(bytes, offered, status);
      if (used > offered) __builtin_trap();
      if (status == transport::FrameReader::Status::NeedMore && used != offered) __builtin_trap();
      bytes += used;
      left -= used;
      offered -= used;
      Check(reader, status);
    }
  }

  transport::FrameReader streamed(1u << 20);
  std::string frames, body;
  for (std::size_t at = 0; at < total;) {
    const std::size_t chunk = std::min<std::size_t>(total - at, 1 + random() % 300);
    transport::FrameReader::Status status;
    std::string_view run;
    const std::size_t used = streamed.FeedStreamed(start + at, chunk, status, run);
    if (used == 0 || used > chunk) __builtin_trap();
    at += used;
    body.append(run);
    if (status == transport::FrameReader::Status::FrameReady) {
      if (body.size() != streamed.Length()) __builtin_trap();
      frames.append(streamed.Tag()).append(body).push_back('|');
      body.clear();
      streamed.Reset();
    } else if (status == transport::FrameReader::Status::BadHeader) {
      streamed.Reset();
    }
  }
  if (frames != Frames) __builtin_trap();
  return 0;
}
