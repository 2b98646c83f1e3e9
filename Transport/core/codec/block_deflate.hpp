#pragma once
// Deflate of a large input in fixed blocks on worker threads. Each block is
// deflated with the 32 KiB before it as dictionary and ends byte-aligned
// with a sync flush, so the blocks joined in order are one deflate stream
// (without its last block), the same bytes whatever the number of workers.
#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/deflate_stream.hpp"

namespace transport {

// Worker threads for the blocks of a large input; 0 (the default) is one per
// CPU, at most 8. Below 2 every writer stays on one thread.
void SetGzipWorkers(unsigned workers);
// The workers that a block deflate gets now.
unsigned BlockWorkers();

// A large input is cut into blocks of a fixed size (so the output does not
// depend on the number of workers).
inline constexpr std::size_t BlockBytes = 256u << 10;
inline constexpr std::size_t WindowBytes = 32u << 10;

// One block: its input after the dictionary bytes, and its deflate output.
// `done` and `ok` are guarded by the mutex; the rest belongs to the writer
// until the block is submitted and to one worker until it is done.
struct DeflateBlock {
  void Allocate() {
    input.reset(new unsigned char[WindowBytes + BlockBytes]);
    outputCapacity = compressBound(BlockBytes) + 1024;
    output.reset(new unsigned char[outputCapacity]);
  }

  std::unique_ptr<unsigned char[]> input;  // WindowBytes, then BlockBytes
  std::size_t dictSize = 0;
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> output;
  std::size_t outputCapacity = 0;
  std::size_t outputSize = 0;
  std::uint32_t crc = 0;
  bool done = false;
  bool ok = false;
};

// The workers and a ring of blocks (workers + 2): block n uses slot n % size.
struct BlockDeflate {
  explicit BlockDeflate(int level, unsigned workers) : level(level), blocks(workers + 2) {}
  ~BlockDeflate() { Stop(); }

  // False when a stream or a thread cannot be made.
  bool Start(unsigned workers);
  // Abandons queued blocks and joins the workers.
  void Stop();
  void Run(DeflateStream& stream);
  bool Compress(DeflateStream& stream, DeflateBlock& block) const;
  DeflateBlock& Slot(std::uint64_t n) { return blocks[n % blocks.size()]; }

  const int level;
  std::vector<DeflateBlock> blocks;
  std::unique_ptr<DeflateStream[]> streams;  // one per worker, never moved
  std::vector<std::thread> threads;
  std::uint64_t filled = 0;    // writer only: blocks submitted
  std::uint64_t appended = 0;  // writer only: blocks appended to the output
  std::mutex mutex;
  std::condition_variable work;  // workers wait for a block or the end
  std::condition_variable done;  // the writer waits for the oldest block
  std::uint64_t submitted = 0;   // guarded
  std::uint64_t taken = 0;       // guarded
  bool closing = false;          // guarded
};

}  // namespace transport
