/*
 * Runs the worker pool behind BlockDeflate. Start gives each worker its own DeflateStream and
 * thread. Run has workers claim submitted blocks in order under the mutex, compress them without
 * holding it, and mark them done. Stop sets closing and joins the threads. Compress deflates one
 * block with its preceding bytes as dictionary and a sync flush, and records the block's CRC.
 */
#include "codec/block_deflate.hpp"

#include <isa-l/crc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

namespace transport {

namespace {

constexpr unsigned MaxWorkers = 8;

// 0 means derive the count from the CPUs. Relaxed order is enough because no other data is
// published through this value.
std::atomic<unsigned> WorkerSetting{0};

}  // namespace

void SetGzipWorkers(unsigned workers) { WorkerSetting.store(workers, std::memory_order_relaxed); }

unsigned BlockWorkers() {
  unsigned workers = WorkerSetting.load(std::memory_order_relaxed);
  if (workers == 0) {
    workers = std::thread::hardware_concurrency();
    cpu_set_t cpus;
    // Affinity can narrow the count: 16 cores with an affinity of 4 CPUs gives 4.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
      workers = std::min(workers, static_cast<unsigned>(CPU_COUNT(&cpus)));
    }
  }
  return std::min(workers, MaxWorkers);
}

bool BlockDeflate::Start(unsigned workers) {
  streams.reset(new DeflateStream[workers]);
  for (unsigned i = 0; i < workers; ++i) {
    if (!streams[i].Start(level)) return false;
  }
  threads.reserve(workers);
  try {
    // If a thread cannot be made, Stop still joins the threads already started.
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this, i] { Run(streams[i]); });
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void BlockDeflate::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  work.notify_all();
  for (std::thread& thread : threads) thread.join();
  threads.clear();
}

void BlockDeflate::Run(DeflateStream& stream) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // The predicate guards against spurious wakeups. Because closing is checked first, blocks
    // still queued are abandoned.
    work.wait(lock, [this] { return closing || taken < submitted; });
    if (closing) return;
    DeflateBlock& block = Slot(taken++);
    // The lock is released during compression so the writer and the other workers can proceed.
    lock.unlock();
    bool ok = false;
    try {
      ok = Compress(stream, block);
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    block.ok = ok;
    block.done = true;
    done.notify_one();
  }
}

bool BlockDeflate::Compress(DeflateStream& stream, DeflateBlock& block) const {
  const unsigned char* data = block.input.get() + WindowBytes;
  block.crc = crc32_gzip_refl(0, data, block.size);
  // Each block gets a restarted stream, so its bytes do not depend on which worker deflated the
  // earlier blocks.
  if (!stream.Start(level)) return false;
  if (block.dictSize > 0 && !stream.SetDictionary(data - block.dictSize, block.dictSize)) return false;
  std::size_t taken = 0;
  block.outputSize = 0;
  for (;;) {
    if (block.outputSize == block.outputCapacity) {
      // Only past the bound allocated with the block.
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[block.outputCapacity * 2]);
      std::memcpy(bigger.get(), block.output.get(), block.outputSize);
      block.output = std::move(bigger);
      block.outputCapacity *= 2;
    }
    std::size_t inUsed = 0;
    std::size_t outUsed = 0;
    const DeflateStream::Result result =
        stream.Deflate(data + taken, block.size - taken, block.output.get() + block.outputSize,
                       block.outputCapacity - block.outputSize, DeflateStream::Flush::Sync, &inUsed,
                       &outUsed);
    taken += inUsed;
    block.outputSize += outUsed;
    if (result == DeflateStream::Result::Error) return false;
    if (result == DeflateStream::Result::Done) return true;
  }
}

}  // namespace transport
