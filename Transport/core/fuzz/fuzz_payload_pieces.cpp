// A received payload arriving in pieces of random sizes (the first byte
// seeds them) decodes as the same payload in one piece: same outcome, body,
// file names (table files get new UUID stems: their extensions) and contents.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "codec/payload_decoder.hpp"

namespace {

// One decode's result to compare. Table files are reduced to their extension because their stems
// are new UUIDs. paths keeps the real names only so the contents can be read back, and operator!=
// leaves it out.
struct Outcome {
  std::string result;
  std::vector<std::string> files;
  std::vector<std::string> contents;
  std::vector<std::string> paths;
  bool operator!=(const Outcome& o) const {
    return result != o.result || files != o.files || contents != o.contents;
  }
};

// Feeds the payload whole when seed is 0, otherwise in pseudo-random pieces whose sizes depend
// only on seed.
Outcome Decode(std::string_view payload, unsigned seed) {
  const std::string& dir = fuzz::Dir();
  Outcome out;
  try {
    transport::PayloadDecoder decoder(transport::FileSink::Disk);
    // Small linear congruential generator, stepped once per piece, so the same seed always cuts
    // the payload the same way.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < payload.size();) {
      state = state * 1103515245u + 12345u;
      // For seed s a piece is 1 to 16*s bytes; seed 3 gives pieces of 1 to 48 bytes. The last
      // piece is clipped to what remains.
      std::size_t n = seed == 0 ? payload.size() : 1 + (state >> 16) % (seed * 16);
      n = std::min(n, payload.size() - at);
      const std::string piece(payload.substr(at, n));
      decoder.Feed(piece.data(), piece.size());
      at += n;
    }
    const auto message = decoder.Finish();
    out.result = message ? "message " + message->Body() : "dropped";
    if (message) {
      for (const std::string& path : message->Files()) {
        const std::size_t dot = path.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
        // ASCII lowercasing, so ".DBF" and ".dbf" both count as table files.
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const bool table = ext == ".dbf" || ext == ".fpt";
        out.files.push_back(table ? path.substr(dot) : path);
        out.paths.push_back(path);
      }
    }
  } catch (const std::runtime_error&) {
    // A thrown decode lists no files, so no contents are read for it.
    out.result = "thrown";
  }
  // The decoder went out of scope with the try block, so its files are read only after it is gone.
  for (const std::string& path : out.paths) {
    std::ifstream in(path, std::ios::binary);
    out.contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Emptied so the second decode starts from the same empty directory as the first.
  fuzz::Empty(dir);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The seed is 1 to 64 and never 0, so the second decode is always fed in pieces.
  const unsigned seed = 1 + data[0] % 64;
  if (Decode(payload, 0) != Decode(payload, seed)) __builtin_trap();
  return 0;
}
