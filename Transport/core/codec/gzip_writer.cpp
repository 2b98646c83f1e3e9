#include "codec/gzip_writer.hpp"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "codec/block_deflate.hpp"
#include "codec/spill_file.hpp"
#include "frame/huge_pages.hpp"

namespace transport {

// A deflate stream kept per thread and restarted for each use; a second
// user on the same thread gets a stream of its own.
struct DeflateState {
  DeflateStream stream;
  bool inUse = false;
  bool owned = false;
};

namespace {

// Output room is added (and zero-filled by resize) this much at a time, so
// the fill stays in cache and untouched reserve is never paged in.
constexpr std::size_t OutputStep = 256u << 10;

thread_local DeflateState ThreadDeflate;

DeflateState* AcquireDeflate(int level) {
  DeflateState* state = &ThreadDeflate;
  if (state->inUse) {
    state = new DeflateState;
    state->owned = true;
  }
  if (!state->stream.Start(level)) {
    if (state->owned) delete state;
    throw std::runtime_error("zlib error");
  }
  state->inUse = true;
  return state;
}

void Release(DeflateState* state) {
  if (state == nullptr) return;
  state->inUse = false;
  if (state->owned) delete state;
}

void PutLe32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

GzipWriter::GzipWriter(int level, std::size_t prefix, std::uint64_t maxOutput)
    : state_(AcquireDeflate(level)), maxOutput_(maxOutput) {
  out_.resize(prefix + 10 + 1024);
  const char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
  const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, xfl, '\xff'};
  std::memcpy(out_.data() + prefix, header, sizeof header);
  used_ = prefix + sizeof header;
}

GzipWriter::~GzipWriter() {
  StopBlocks();
  Release(state_);
}

void GzipWriter::ExpectInput(std::uint64_t bytes) {
  if (failed_ || finished_) return;
  expected_ = serialInput_ + blockInput_ + bytes;
  if (blocks_ == nullptr && bytes >= BlockModeInput) StartBlocks();
  if (failed_) return;
  // Each block may add a sync flush marker and (ISA-L) a block header; the
  // stream ends with 2 bytes.
  const std::uint64_t bound =
      blocks_ != nullptr ? compressBound(static_cast<uLong>(bytes)) + (bytes / BlockBytes + 2) * 256
                         : state_->stream.Bound(bytes);
  std::uint64_t want = used_ + bound + 16;
  want = std::min<std::uint64_t>(want, maxOutput_ == UINT64_MAX ? want : maxOutput_ + 16);
  // With a spill file, the memory part holds at most spillAt_ and a block.
  if (spill_ != nullptr) want = std::min<std::uint64_t>(want, spillAt_ + 2 * compressBound(BlockBytes));
  if (want > out_.capacity()) {
    out_.reserve(static_cast<std::size_t>(want));
    AdviseHugePages(out_.data(), out_.capacity());
  }
}

void GzipWriter::SpillTo(SpillFile* spill, std::size_t memoryBytes) {
  spill_ = spill;
  spillAt_ = memoryBytes;
}

// Moves the output to the spill file once it holds spillAt_; false (the
// writer failed) when the file cannot be made or written.
bool GzipWriter::Spill(bool early) {
  if (spill_ == nullptr || (used_ < spillAt_ && !early)) return true;
  if (!spill_->Append(out_.data(), used_)) {
    failed_ = true;
    return false;
  }
  spilled_ += used_;
  used_ = 0;
  if (blocks_ != nullptr) out_.clear();
  return true;
}

// Output on course to pass twice the memory bound goes to the file once a
// few blocks show the ratio, so that memory is not filled for nothing.
bool GzipWriter::SpillsEarly() const {
  constexpr std::uint64_t SampleInput = 16 * BlockBytes;
  if (spill_ == nullptr || spilled_ > 0 || used_ == 0 || blockInput_ < SampleInput) return false;
  const double ratio = static_cast<double>(used_) / static_cast<double>(serialInput_ + blockInput_);
  return ratio * static_cast<double>(expected_) > 2.0 * static_cast<double>(spillAt_);
}

bool GzipWriter::Grow() {
  if (Produced() > maxOutput_) {
    failed_ = true;
    return false;
  }
  // Past the reserve the capacity doubles; the copy covers only bytes written.
  if (out_.size() == out_.capacity()) out_.reserve(out_.capacity() * 2);
  out_.resize(std::min(out_.capacity(), out_.size() + OutputStep));
  return true;
}

bool GzipWriter::Deflate(const unsigned char* data, std::size_t size, DeflateStream::Flush flush) {
  for (;;) {
    if (used_ == out_.size() && (!Spill() || (used_ == out_.size() && !Grow()))) return false;
    std::size_t taken = 0;
    std::size_t wrote = 0;
    const DeflateStream::Result result =
        state_->stream.Deflate(data, size, reinterpret_cast<unsigned char*>(out_.data() + used_),
                               out_.size() - used_, flush, &taken, &wrote);
    data += taken;
    size -= taken;
    used_ += wrote;
    if (result == DeflateStream::Result::Error) {
      failed_ = true;
      return false;
    }
    if (result == DeflateStream::Result::Done) return true;
  }
}

bool GzipWriter::Write(const void* data, std::size_t size) {
  if (failed_ || finished_) return false;
  auto* bytes = static_cast<const unsigned char*>(data);
  size_ += static_cast<std::uint32_t>(size);
  if (blocks_ != nullptr) return WriteBlocks(bytes, size);
  crc_ = crc32_gzip_refl(crc_, bytes, size);
  serialInput_ += size;
  if (!Deflate(bytes, size, DeflateStream::Flush::None)) return false;
  if (Produced() > maxOutput_) failed_ = true;
  return !failed_;
}

bool GzipWriter::Finish() {
  if (failed_ || finished_) return !failed_;
  if (blocks_ != nullptr) {
    if (!FinishBlocks()) return false;
  } else {
    if (!Deflate(nullptr, 0, DeflateStream::Flush::Finish)) return false;
  }
  out_.resize(used_ + 8);
  PutLe32(out_, used_, crc_);
  PutLe32(out_, used_ + 4, size_);
  used_ += 8;
  finished_ = true;
  Release(state_);
  state_ = nullptr;
  if (Produced() > maxOutput_) failed_ = true;
  if (!failed_ && spilled_ > 0) {
    if (!spill_->Append(out_.data(), used_)) {
      failed_ = true;
    } else {
      spilled_ += used_;
      used_ = 0;
    }
  }
  return !failed_;
}

void GzipWriter::StartBlocks() {
  const unsigned workers = BlockWorkers();
  if (workers < 2) return;
  auto blocks = std::make_unique<BlockDeflate>(state_->stream.Level(), workers);
  if (!blocks->Start(workers)) return;
  // What the serial stream holds ends byte-aligned, without a last block.
  if (serialInput_ > 0) {
    if (!Deflate(nullptr, 0, DeflateStream::Flush::Sync)) return;
    if (Produced() > maxOutput_) {
      failed_ = true;
      return;
    }
  }
  Release(state_);
  state_ = nullptr;
  // From here the output grows by appending; its size is what is used.
  out_.resize(used_);
  blocks_ = blocks.release();
}

bool GzipWriter::WriteBlocks(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    DeflateBlock& block = blocks_->Slot(blocks_->filled);
    if (!block.input) block.Allocate();
    const std::size_t n = std::min(size, BlockBytes - block.size);
    std::memcpy(block.input.get() + WindowBytes + block.size, data, n);
    block.size += n;
    data += n;
    size -= n;
    if (block.size == BlockBytes && !SubmitBlock(false)) return false;
  }
  return true;
}

std::pair<unsigned char*, std::size_t> GzipWriter::InputRoom() {
  if (blocks_ == nullptr || failed_ || finished_) return {nullptr, 0};
  DeflateBlock& block = blocks_->Slot(blocks_->filled);
  if (!block.input) block.Allocate();
  return {block.input.get() + WindowBytes + block.size, BlockBytes - block.size};
}

bool GzipWriter::CommitInput(std::size_t size) {
  if (blocks_ == nullptr || failed_ || finished_) return false;
  DeflateBlock& block = blocks_->Slot(blocks_->filled);
  size = std::min(size, BlockBytes - block.size);
  size_ += static_cast<std::uint32_t>(size);
  block.size += size;
  return block.size < BlockBytes || SubmitBlock(false);
}

bool GzipWriter::SubmitBlock(bool last) {
  BlockDeflate& b = *blocks_;
  DeflateBlock& block = b.Slot(b.filled);
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    block.done = false;
    ++b.submitted;
  }
  b.work.notify_one();
  ++b.filled;
  // The slot of the next block must be appended before it is filled again.
  const std::uint64_t ring = b.blocks.size();
  if (!AppendBlocks(b.filled + 1 > ring ? b.filled + 1 - ring : 0)) return false;
  if (last) return true;
  // The next block starts empty, primed with the end of this one.
  DeflateBlock& next = b.Slot(b.filled);
  if (!next.input) next.Allocate();
  next.size = 0;
  next.dictSize = 0;
  if (b.level != 0) {
    std::memcpy(next.input.get(), block.input.get() + BlockBytes, WindowBytes);
    next.dictSize = WindowBytes;
  }
  return true;
}

// Appends finished blocks in order, waiting for those before `until`; fails
// and stops the workers when a block failed or the output would pass the cap.
bool GzipWriter::AppendBlocks(std::uint64_t until) {
  BlockDeflate& b = *blocks_;
  while (b.appended < b.filled) {
    DeflateBlock& block = b.Slot(b.appended);
    {
      std::unique_lock<std::mutex> lock(b.mutex);
      if (b.appended < until) {
        b.done.wait(lock, [&block] { return block.done; });
      } else if (!block.done) {
        return true;
      }
    }
    if (!block.ok || Produced() + block.outputSize > maxOutput_ ||
        (used_ + block.outputSize > spillAt_ && !Spill()) || (SpillsEarly() && !Spill(true))) {
      failed_ = true;
      StopBlocks();
      return false;
    }
    const char* output = reinterpret_cast<const char*>(block.output.get());
    if (spilled_ > 0 && used_ == 0) {
      // Past the first spill each block goes to the file while in cache.
      if (!spill_->Append(output, block.outputSize)) {
        failed_ = true;
        StopBlocks();
        return false;
      }
      spilled_ += block.outputSize;
    } else {
      if (out_.capacity() < used_ + block.outputSize) {
        out_.reserve(used_ + block.outputSize);
        AdviseHugePages(out_.data(), out_.capacity());
      }
      out_.append(output, block.outputSize);
      used_ += block.outputSize;
    }
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.size)));
    blockInput_ += block.size;
    ++b.appended;
  }
  return true;
}

bool GzipWriter::FinishBlocks() {
  if (blocks_->Slot(blocks_->filled).size > 0 && !SubmitBlock(true)) return false;
  if (!AppendBlocks(blocks_->filled)) return false;
  StopBlocks();
  // A last, empty block with fixed codes ends the stream.
  out_.append("\x03\x00", 2);
  used_ += 2;
  return true;
}

void GzipWriter::StopBlocks() {
  delete blocks_;
  blocks_ = nullptr;
}

bool GzipWriter::SyncFlush() {
  if (failed_ || finished_ || blocks_ != nullptr) return false;
  return Deflate(nullptr, 0, DeflateStream::Flush::Sync);
}

std::string GzipWriter::TakeOutput() {
  out_.resize(used_);
  return std::move(out_);
}

}  // namespace transport
