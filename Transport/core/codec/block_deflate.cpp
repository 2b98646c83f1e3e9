#include "codec/block_deflate.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

namespace transport {

namespace {

constexpr unsigned MaxWorkers = 8;

std::atomic<unsigned> WorkerSetting{0};

}  // namespace

void SetGzipWorkers(unsigned workers) { WorkerSetting.store(workers, std::memory_order_relaxed); }

unsigned BlockWorkers() {
  unsigned workers = WorkerSetting.load(std::memory_order_relaxed);
  if (workers == 0) {
    workers = std::thread::hardware_concurrency();
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
      workers = std::min(workers, static_cast<unsigned>(CPU_COUNT(&cpus)));
    }
  }
  return std::min(workers, MaxWorkers);
}

bool BlockDeflate::Start(unsigned workers) {
  streams.reset(new z_stream[workers]());
  for (; streamCount < workers; ++streamCount) {
    if (deflateInit2(&streams[streamCount], level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return false;
    }
  }
  threads.reserve(workers);
  try {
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

void BlockDeflate::Run(z_stream& zs) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work.wait(lock, [this] { return closing || taken < submitted; });
    if (closing) return;
    DeflateBlock& block = Slot(taken++);
    lock.unlock();
    bool ok = false;
    try {
      ok = Compress(zs, block);
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    block.ok = ok;
    block.done = true;
    done.notify_one();
  }
}

bool BlockDeflate::Compress(z_stream& zs, DeflateBlock& block) const {
  unsigned char* data = block.input.get() + WindowBytes;
  block.crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(block.size)));
  if (deflateReset(&zs) != Z_OK) return false;
  if (block.dictSize > 0 &&
      deflateSetDictionary(&zs, data - block.dictSize, static_cast<uInt>(block.dictSize)) != Z_OK) {
    return false;
  }
  zs.next_in = data;
  zs.avail_in = static_cast<uInt>(block.size);
  block.outputSize = 0;
  for (;;) {
    if (block.outputSize == block.outputCapacity) {
      // Only past the bound allocated with the block.
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[block.outputCapacity * 2]);
      std::memcpy(bigger.get(), block.output.get(), block.outputSize);
      block.output = std::move(bigger);
      block.outputCapacity *= 2;
    }
    const std::size_t room = block.outputCapacity - block.outputSize;
    zs.next_out = block.output.get() + block.outputSize;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&zs, Z_SYNC_FLUSH);
    block.outputSize += room - zs.avail_out;
    if (rc == Z_STREAM_ERROR) return false;
    if (zs.avail_in == 0 && zs.avail_out != 0) return true;
  }
}

}  // namespace transport
