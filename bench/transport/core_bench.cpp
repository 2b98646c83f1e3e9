// The Transport core alone: payload encode and decode against raw zlib on
// the same bytes, and the per-message cost of a small message.
//   core_bench [--benchmark_filter=...]      CORE_BENCH_MIB (256) sizes the files
// Raw zlib reads the file in 1 MiB blocks, deflates into a fresh buffer of
// deflateBound bytes and runs crc32 over the same blocks; its decoder
// inflates in 1 MiB blocks, runs crc32 and writes them to a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "message/message.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"

namespace {

// Every raw zlib loop and the data generator work in blocks of this size (1 MiB). Reads and
// inflate output use one buffer of it, and the generator writes its buffer out once it reaches it.
constexpr std::size_t Block = 1u << 20;

const std::string& WorkDir() {
  // The folder is made once, on first call, under $TMPDIR, or under /tmp when that is unset or
  // empty. A failing mkdtemp aborts the program. TMPDIR is then pointed at the new folder, so
  // later users of TMPDIR in this process land inside it.
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/core_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("TMPDIR", pattern.c_str(), 1);
    return pattern;
  }();
  return dir;
}

std::size_t FileBytes() {
  const char* mib = std::getenv("CORE_BENCH_MIB");
  // Mebibytes from CORE_BENCH_MIB, default 256, shifted left by 20 into bytes: 256 gives
  // 268435456. Text that is not a number reads as 0.
  return static_cast<std::size_t>(mib ? std::atol(mib) : 256) << 20;
}

// The same kinds of data as zlib_bench.
const std::string& DataFile(bool random) {
  // There is one cached path per kind, indexed by the bool (0 text, 1 random). A non-empty entry
  // means the file was already written in this process, so it is returned as it is.
  static std::string paths[2];
  std::string& path = paths[random];
  if (!path.empty()) return path;
  path = WorkDir() + (random ? "/random.dat" : "/text.dat");
  const std::size_t bytes = FileBytes();
  // Written in blocks, so that the data never sits in this process whole.
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  std::string data;
  auto flush = [&] {
    // Only the bytes still owed are written, so the file ends at exactly `bytes` even when the
    // last buffer overshoots. For example, with 1 MiB owed and 1 MiB + 3 bytes buffered, only 1
    // MiB goes out.
    const std::size_t n = std::min(data.size(), bytes - written);
    out.write(data.data(), static_cast<std::streamsize>(n));
    written += n;
    data.clear();
  };
  // A fixed seed gives the same data on every run.
  std::mt19937_64 rng(20240601);
  if (random) {
    while (written < bytes) {
      std::uint64_t v = rng();
      data.append(reinterpret_cast<const char*>(&v), sizeof v);
      if (data.size() >= Block) flush();
    }
  } else {
    static const char* words[] = {"transport", "message", "file",   "record", "server",  "client",
                                  "table",     "memo",    "update", "report", "account", "balance",
                                  "2024",      "total",   "node",   "queue",  "answer",  "port"};
    std::size_t line = 0;
    while (written < bytes) {
      data += words[rng() % (sizeof words / sizeof *words)];
      // Every twelfth word ends a line and the others are followed by a space. In about one step
      // in five, a number below 100000 follows the separator.
      data += (++line % 12 == 0) ? "\n" : " ";
      if (rng() % 5 == 0) data += std::to_string(rng() % 100000);
      if (data.size() >= Block) flush();
    }
  }
  return path;
}

// The current resident size in KiB, taken from the VmRSS line, or -1 when no such line is found.
// atol skips the spaces after the colon.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::shared_ptr<transport::Message> FileMessage(const std::string& path) {
  // The text is the file's path followed by "|;file", the same form in which tr_bench sends a
  // file.
  return transport::Message::CreateOutgoing(transport::PeerAddress("127.0.0.1", 1),
                                            path + "|;file", false);
}

// range(0): level; range(1): 1 for random data.
void BM_Encode(benchmark::State& state) {
  transport::SetCompressionLevel(static_cast<int>(state.range(0)));
  const auto message = FileMessage(DataFile(state.range(1) != 0));
  for (auto _ : state) {
    // The write to clear_refs and the baseline resident size are kept out of the timed region.
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = RssKb();
    state.ResumeTiming();
    std::string payload = transport::SerializeMessage(message);
    benchmark::DoNotOptimize(payload.data());
    // Each iteration overwrites the counters, so the last one is reported. For example, a 64 MiB
    // payload from a 256 MiB file gives a ratio of 0.25.
    state.counters["ratio"] = static_cast<double>(payload.size()) / FileBytes();
    // Peak memory of the encoder beyond its payload.
    state.counters["extra_MiB"] = static_cast<double>(bench::PeakKb() - before) / 1024 -
                                  static_cast<double>(payload.size()) / (1 << 20);
  }
  // Throughput counts the input bytes for each iteration, so the rate compares directly with
  // BM_RawDeflate on the same file.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes()));
}

void BM_RawDeflate(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string& path = DataFile(state.range(1) != 0);
  std::vector<unsigned char> block(Block);
  for (auto _ : state) {
    z_stream zs{};
    // Negative window bits make a raw deflate stream. The output buffer of deflateBound bytes
    // holds the whole compressed file, so deflate never runs out of room and no loop drains the
    // output.
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const uLong bound = deflateBound(&zs, FileBytes());
    std::unique_ptr<unsigned char[]> out(new unsigned char[bound]);
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(bound);
    const int fd = ::open(path.c_str(), O_RDONLY);
    uLong crc = 0;
    for (;;) {
      const ssize_t n = ::read(fd, block.data(), block.size());
      // A read of 0 at the end, or -1 on error, feeds no bytes. That pass calls deflate with
      // Z_FINISH and then leaves the loop.
      crc = crc32(crc, block.data(), static_cast<uInt>(n > 0 ? n : 0));
      zs.next_in = block.data();
      zs.avail_in = static_cast<uInt>(n > 0 ? n : 0);
      deflate(&zs, n > 0 ? Z_NO_FLUSH : Z_FINISH);
      if (n <= 0) break;
    }
    ::close(fd);
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(out[0]);
    deflateEnd(&zs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes()));
}

void BM_Decode(benchmark::State& state) {
  transport::SetCompressionLevel(static_cast<int>(state.range(0)));
  // The payload is built once, outside the loop, so only decoding is timed.
  const std::string payload = transport::SerializeMessage(FileMessage(DataFile(state.range(1) != 0)));
  for (auto _ : state) {
    auto message = transport::DeserializeMessage(payload);
    if (!message || message->Files().size() != 1) state.SkipWithError("decode failed");
    state.PauseTiming();
    ::unlink(message->Files()[0].c_str());
    message.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes()));
}

void BM_RawInflate(benchmark::State& state) {
  // The level is set as in BM_Decode, so both decode the same kind of payload.
  transport::SetCompressionLevel(static_cast<int>(state.range(0)));
  const std::string payload = transport::SerializeMessage(FileMessage(DataFile(state.range(1) != 0)));
  std::vector<unsigned char> block(Block);
  const std::string target = WorkDir() + "/raw.out";
  for (auto _ : state) {
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    // The inflater gets the payload without its first 10 and last 8 bytes, read as a raw deflate
    // stream.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data() + 10));
    zs.avail_in = static_cast<uInt>(payload.size() - 18);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    uLong crc = 0;
    int rc = Z_OK;
    // The loop runs while inflate returns Z_OK. Z_STREAM_END or an error ends it, but only after
    // that last block has been checksummed and written.
    while (rc == Z_OK) {
      zs.next_out = block.data();
      zs.avail_out = static_cast<uInt>(block.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      const std::size_t n = block.size() - zs.avail_out;
      crc = crc32(crc, block.data(), static_cast<uInt>(n));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write");
    }
    ::close(fd);
    inflateEnd(&zs);
    benchmark::DoNotOptimize(crc);
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes()));
}

// Each of these benchmarks gets six runs: levels 0, 1 and 6 on text and on random data. Each run
// is timed in wall-clock milliseconds for at least 2 seconds.
void LargeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "random"});
  for (int random : {0, 1}) {
    for (int level : {0, 1, 6}) b->Args({level, random});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

std::shared_ptr<transport::Message> SmallMessage() {
  // The body starts with ";" and has no "|", unlike the text from FileMessage.
  return transport::Message::CreateOutgoing(transport::PeerAddress("127.0.0.1", 1),
                                            ";" + bench::SmallBody(1), false);
}

void BM_SmallEncode(benchmark::State& state) {
  transport::SetCompressionLevel(1);
  const auto message = SmallMessage();
  for (auto _ : state) benchmark::DoNotOptimize(transport::SerializeMessage(message));
}

void BM_SmallDecode(benchmark::State& state) {
  transport::SetCompressionLevel(1);
  // Called only so that TMPDIR points into the work folder before any decode runs.
  WorkDir();
  const std::string payload = transport::SerializeMessage(SmallMessage());
  for (auto _ : state) benchmark::DoNotOptimize(transport::DeserializeMessage(payload));
}

void BM_SmallRoundTrip(benchmark::State& state) {
  transport::SetCompressionLevel(1);
  WorkDir();
  const auto message = SmallMessage();
  for (auto _ : state) {
    // Encoding and decoding are timed together in one iteration.
    benchmark::DoNotOptimize(transport::DeserializeMessage(transport::SerializeMessage(message)));
  }
}

}  // namespace

BENCHMARK(BM_Encode)->Apply(LargeArgs);
BENCHMARK(BM_RawDeflate)->Apply(LargeArgs);
BENCHMARK(BM_Decode)->Apply(LargeArgs);
BENCHMARK(BM_RawInflate)->Apply(LargeArgs);
BENCHMARK(BM_SmallEncode);
BENCHMARK(BM_SmallDecode);
BENCHMARK(BM_SmallRoundTrip);

BENCHMARK_MAIN();
