// Test data and zlib's own in-memory speed on it.
//   zlib_bench text PATH MIB      deterministic text-like data
//   zlib_bench random PATH MIB    random data
//   zlib_bench memory PATH LEVEL  -> "deflate_mb_per_s deflate_inflate_mb_per_s compressed_bytes"
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

// The whole file is built in memory first, with its full size reserved. Random data grows 8 bytes
// at a time and text one word at a time. It uses the same seed, word list and steps as
// core_bench's DataFile, so a given size gives the same bytes.
void Generate(const std::string& kind, const std::string& path, std::size_t bytes) {
  std::string data;
  data.reserve(bytes);
  std::mt19937_64 random(20240601);
  if (kind == "random") {
    while (data.size() < bytes) {
      std::uint64_t v = random();
      data.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  } else {
    static const char* words[] = {"transport", "message", "file",   "record", "server",  "client",
                                  "table",     "memo",    "update", "report", "account", "balance",
                                  "2024",      "total",   "node",   "queue",  "answer",  "port"};
    std::size_t line = 0;
    while (data.size() < bytes) {
      data += words[random() % (sizeof words / sizeof *words)];
      data += (++line % 12 == 0) ? "\n" : " ";
      if (random() % 5 == 0) data += std::to_string(random() % 100000);
    }
  }
  // The last step can overshoot, and resize trims the data to exactly `bytes`.
  data.resize(bytes);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file, then times one deflate plus a crc32 over the input (t0 to t1). Next come
// one inflate plus a crc32 over the output. The second rate divides by t2 - t0, so it covers both
// directions. Returns 1 when deflate or inflate does not finish or the round trip differs.
int Memory(const std::string& path, int level) {
  std::ifstream file(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  z_stream out{};
  deflateInit2(&out, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // A buffer of deflateBound bytes lets a single deflate call with Z_FINISH hold the whole output.
  std::vector<unsigned char> packed(deflateBound(&out, data.size()));
  std::string back(data.size(), '\0');
  double t0 = bench::Now();
  out.next_in = reinterpret_cast<unsigned char*>(data.data());
  out.avail_in = static_cast<uInt>(data.size());
  out.next_out = packed.data();
  out.avail_out = static_cast<uInt>(packed.size());
  if (deflate(&out, Z_FINISH) != Z_STREAM_END) return 1;
  std::size_t packedSize = packed.size() - out.avail_out;
  // The checksum is discarded. It is computed only so that its cost falls inside the timing, as in
  // core_bench's raw loops.
  crc32(0, reinterpret_cast<const unsigned char*>(data.data()), static_cast<uInt>(data.size()));
  double t1 = bench::Now();
  deflateEnd(&out);
  z_stream in{};
  inflateInit2(&in, -15);
  in.next_in = packed.data();
  in.avail_in = static_cast<uInt>(packedSize);
  in.next_out = reinterpret_cast<unsigned char*>(back.data());
  in.avail_out = static_cast<uInt>(back.size());
  const bool ended = inflate(&in, Z_FINISH) == Z_STREAM_END;
  crc32(0, reinterpret_cast<const unsigned char*>(back.data()), static_cast<uInt>(back.size()));
  double t2 = bench::Now();
  if (!ended || back != data) return 1;
  inflateEnd(&in);
  std::printf("%.1f %.1f %zu\n", data.size() / (t1 - t0) / 1e6, data.size() / (t2 - t0) / 1e6,
              packedSize);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zlib_bench text|random PATH MIB | memory PATH LEVEL\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "memory") return Memory(argv[2], std::atoi(argv[3]));
  // MIB is shifted left by 20: 4 gives 4194304 bytes. Any mode other than "memory" and "random"
  // writes text.
  Generate(mode, argv[2], static_cast<std::size_t>(std::atol(argv[3])) << 20);
  return 0;
}
