#include "codec/gzip_codec.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "frame/huge_pages.hpp"
#include "codec/spill_file.hpp"

namespace transport {

// A zlib stream kept per thread and reset for each use; a second user on the
// same thread gets a stream of its own.
struct DeflateState {
  z_stream zs{};
  int level = 0;
  bool ready = false;
  bool inUse = false;
  bool owned = false;
  ~DeflateState() {
    if (ready) deflateEnd(&zs);
  }
};

// Inflating is ISA-L's (several times zlib's speed); deflating stays zlib's.
struct InflateState {
  inflate_state is{};
  bool inUse = false;
  bool owned = false;
  std::string buffer;
};

namespace {

// Output room is added (and zero-filled by resize) this much at a time, so
// the fill stays in cache and untouched reserve is never paged in.
constexpr std::size_t OutputStep = 256u << 10;
constexpr std::size_t InflateBufferBytes = 256u << 10;
// Input a piece-by-piece reader collects before it makes its inflate state.
constexpr std::size_t InflateStartInput = 4096;
constexpr std::size_t ZlibChunk = 1u << 30;

// Block mode: a large input is cut into blocks of a fixed size (so the output
// does not depend on the number of workers); each block is deflated with the
// 32 KiB before it as dictionary and ends byte-aligned with a sync flush.
constexpr std::size_t BlockBytes = 256u << 10;
constexpr std::size_t WindowBytes = 32u << 10;
constexpr unsigned MaxWorkers = 8;

std::atomic<unsigned> WorkerSetting{0};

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

thread_local DeflateState ThreadDeflate;
thread_local InflateState ThreadInflate;

DeflateState* AcquireDeflate(int level) {
  DeflateState* state = &ThreadDeflate;
  if (state->inUse) {
    state = new DeflateState;
    state->owned = true;
  }
  if (state->ready && state->level != level) {
    deflateEnd(&state->zs);
    state->ready = false;
  }
  if (state->ready) {
    deflateReset(&state->zs);
  } else {
    state->zs = z_stream{};
    if (deflateInit2(&state->zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      if (state->owned) delete state;
      throw std::runtime_error("zlib error");
    }
    state->ready = true;
    state->level = level;
  }
  state->inUse = true;
  return state;
}

void Release(DeflateState* state) {
  if (state == nullptr) return;
  state->inUse = false;
  if (state->owned) delete state;
}

std::string& PieceBuffer() {
  thread_local std::string buffer(InflateBufferBytes, '\0');
  return buffer;
}

// One released piece-by-piece state kept per thread: a connection that gets
// small payloads one after another reuses it instead of allocating and
// clearing a new one for each.
thread_local std::unique_ptr<InflateState> SpareInflate;

InflateState* AcquireInflate(bool piecewise = false) {
  InflateState* state = &ThreadInflate;
  if (piecewise && SpareInflate) {
    state = SpareInflate.release();
  } else if (piecewise || state->inUse) {
    state = new InflateState;
    state->owned = true;
  }
  if (!piecewise && state->buffer.size() != InflateBufferBytes) state->buffer.resize(InflateBufferBytes);
  state->inUse = true;
  return state;
}

void Release(InflateState* state) {
  if (state == nullptr) return;
  state->inUse = false;
  if (!state->owned) return;
  if (!SpareInflate && state->buffer.empty()) {
    SpareInflate.reset(state);
  } else {
    delete state;
  }
}

std::uint32_t CrcOf(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, ZlibChunk);
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
    data += n;
    size -= n;
  }
  return crc;
}

void PutLe32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void SetGzipWorkers(unsigned workers) { WorkerSetting.store(workers, std::memory_order_relaxed); }

// One block: its input after the dictionary bytes, and its deflate output.
// `done` and `ok` are guarded by the mutex; the rest belongs to the writer
// until the block is submitted and to one worker until it is done.
struct DeflateBlock {
  void Allocate() {
    input.reset(new unsigned char[WindowBytes + BlockBytes]);
    outputCapacity = compressBound(BlockBytes) + 64;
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
  ~BlockDeflate() {
    Stop();
    for (unsigned i = 0; i < streamCount; ++i) deflateEnd(&streams[i]);
  }

  // False when a stream or a thread cannot be made.
  bool Start(unsigned workers);
  // Abandons queued blocks and joins the workers.
  void Stop();
  void Run(z_stream& zs);
  bool Compress(z_stream& zs, DeflateBlock& block) const;
  DeflateBlock& Slot(std::uint64_t n) { return blocks[n % blocks.size()]; }

  const int level;
  std::vector<DeflateBlock> blocks;
  std::unique_ptr<z_stream[]> streams;  // one per worker, never moved
  unsigned streamCount = 0;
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
  if (blocks_ == nullptr && bytes >= BlockModeInput) StartBlocks();
  if (failed_) return;
  // Each block may add a sync flush marker; the stream ends with 2 bytes.
  const std::uint64_t bound =
      blocks_ != nullptr ? compressBound(static_cast<uLong>(bytes)) + (bytes / BlockBytes + 2) * 16
                         : deflateBound(&state_->zs, static_cast<uLong>(bytes));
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
bool GzipWriter::Spill() {
  if (spill_ == nullptr || used_ < spillAt_) return true;
  if (!spill_->Append(out_.data(), used_)) {
    failed_ = true;
    return false;
  }
  spilled_ += used_;
  used_ = 0;
  if (blocks_ != nullptr) out_.clear();
  return true;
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

bool GzipWriter::Deflate(int flush) {
  z_stream& zs = state_->zs;
  for (;;) {
    if (used_ == out_.size() && (!Spill() || (used_ == out_.size() && !Grow()))) return false;
    const std::size_t room = std::min<std::size_t>(out_.size() - used_, UINT_MAX);
    zs.next_out = reinterpret_cast<Bytef*>(out_.data() + used_);
    zs.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&zs, flush);
    used_ += room - zs.avail_out;
    if (rc == Z_STREAM_ERROR) {
      failed_ = true;
      return false;
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (zs.avail_in == 0 && zs.avail_out != 0) {
      return true;
    }
  }
}

bool GzipWriter::Write(const void* data, std::size_t size) {
  if (failed_ || finished_) return false;
  auto* bytes = static_cast<const unsigned char*>(data);
  size_ += static_cast<std::uint32_t>(size);
  if (blocks_ != nullptr) return WriteBlocks(bytes, size);
  crc_ = CrcOf(crc_, bytes, size);
  while (size > 0) {
    const std::size_t n = std::min(size, ZlibChunk);
    state_->zs.next_in = const_cast<Bytef*>(bytes);
    state_->zs.avail_in = static_cast<uInt>(n);
    if (!Deflate(Z_NO_FLUSH)) return false;
    bytes += n;
    size -= n;
  }
  if (Produced() > maxOutput_) failed_ = true;
  return !failed_;
}

bool GzipWriter::Finish() {
  if (failed_ || finished_) return !failed_;
  if (blocks_ != nullptr) {
    if (!FinishBlocks()) return false;
  } else {
    state_->zs.next_in = nullptr;
    state_->zs.avail_in = 0;
    if (!Deflate(Z_FINISH)) return false;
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
  auto blocks = std::make_unique<BlockDeflate>(state_->level, workers);
  if (!blocks->Start(workers)) return;
  // What the serial stream holds ends byte-aligned, without a last block.
  if (state_->zs.total_in > 0) {
    state_->zs.next_in = nullptr;
    state_->zs.avail_in = 0;
    if (!Deflate(Z_SYNC_FLUSH)) return;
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
        (used_ + block.outputSize > spillAt_ && !Spill())) {
      failed_ = true;
      StopBlocks();
      return false;
    }
    if (out_.capacity() < used_ + block.outputSize) {
      out_.reserve(used_ + block.outputSize);
      AdviseHugePages(out_.data(), out_.capacity());
    }
    out_.append(reinterpret_cast<const char*>(block.output.get()), block.outputSize);
    used_ += block.outputSize;
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.size)));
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
  state_->zs.next_in = nullptr;
  state_->zs.avail_in = 0;
  return Deflate(Z_SYNC_FLUSH);
}

std::string GzipWriter::TakeOutput() {
  out_.resize(used_);
  return std::move(out_);
}

GzipReader::GzipReader(std::string_view input) : state_(AcquireInflate()), input_(input) {}

// A piece-by-piece reader may live on after its thread's turn: it owns its
// state (about 85 KiB), made once some input has come (see Fill). Its inflated bytes go to a buffer of the thread that inflates them:
// a reader starves only once it has taken them all, so an idle reader holds
// no output buffer.
GzipReader::GzipReader() : piecewise_(true), complete_(false) {}

GzipReader::~GzipReader() { Release(state_); }

void GzipReader::Append(const char* data, std::size_t size) {
  if (inputPos_ < input_.size()) {
    carry_.erase(0, inputPos_);
    carry_.append(data, size);
    input_ = carry_;
  } else {
    input_ = std::string_view(data, size);
  }
  inputPos_ = 0;
}

void GzipReader::Keep() {
  std::string(input_.substr(inputPos_)).swap(carry_);
  input_ = carry_;
  inputPos_ = 0;
}

GzipReader::Parse GzipReader::StartMember() {
  const auto* p = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t size = input_.size();
  std::size_t at = inputPos_;
  if (size - at < 10) return Parse::Short;
  if (p[at] != 0x1f || p[at + 1] != 0x8b || p[at + 2] != 8) return Parse::Bad;
  const unsigned flags = p[at + 3];
  if (flags & 0xE0) return Parse::Bad;
  const std::size_t start = at;
  at += 10;
  if (flags & 4) {  // FEXTRA
    if (size - at < 2) return Parse::Short;
    const std::size_t extra = p[at] | static_cast<std::size_t>(p[at + 1]) << 8;
    at += 2;
    if (size - at < extra) return Parse::Short;
    at += extra;
  }
  for (unsigned bit : {8u, 16u}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flags & bit)) continue;
    const void* zero = std::memchr(p + at, 0, size - at);
    if (zero == nullptr) return Parse::Short;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
  }
  if (flags & 2) {  // FHCRC: low 16 bits of the header's CRC-32
    if (size - at < 2) return Parse::Short;
    const std::uint32_t crc = CrcOf(0, p + start, at - start) & 0xFFFF;
    if (crc != (p[at] | static_cast<std::uint32_t>(p[at + 1]) << 8)) return Parse::Bad;
    at += 2;
  }
  inputPos_ = at;
  isal_inflate_init(&state_->is);
  crc_ = 0;
  size_ = 0;
  memberOut_ = 0;
  inMember_ = true;
  sawMember_ = true;
  return Parse::Ok;
}

GzipReader::Parse GzipReader::FinishMember() {
  inMember_ = false;
  trailerPending_ = false;
  if (input_.size() - inputPos_ < 8) {
    trailerPending_ = !complete_;
    return Parse::Short;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(input_.data()) + inputPos_;
  inputPos_ += 8;
  return GetLe32(p) == crc_ && GetLe32(p + 4) == size_ ? Parse::Ok : Parse::Bad;
}

bool GzipReader::Starve() {
  starved_ = true;
  return false;
}

bool GzipReader::Fill() {
  pos_ = filled_ = 0;
  starved_ = false;
  if (failNext_) failed_ = true;
  if (failed_ || atEnd_) return false;
  while (filled_ == 0) {
    // A reader holds no inflate state for a peer that sends a few bytes and
    // waits: until then its input waits in carry_.
    if (state_ == nullptr) {
      if (!complete_ && input_.size() - inputPos_ < InflateStartInput) return Starve();
      state_ = AcquireInflate(true);
    }
    if (trailerPending_) {
      const Parse trailer = FinishMember();
      if (trailerPending_) return Starve();
      if (trailer != Parse::Ok) {
        failed_ = true;
        return false;
      }
    }
    if (!inMember_) {
      const std::string_view rest = input_.substr(inputPos_);
      const bool zeros = rest.find_first_not_of('\0') == std::string_view::npos;
      if (sawMember_ && zeros && complete_) {
        atEnd_ = true;  // zero padding after the last member is allowed
        return false;
      }
      if (sawMember_ && zeros) {
        sawPadding_ = sawPadding_ || !rest.empty();
        inputPos_ = input_.size();
        return Starve();
      }
      const Parse start = sawPadding_ ? Parse::Bad : StartMember();
      if (start == Parse::Short && !complete_) return Starve();
      if (start != Parse::Ok) {
        failed_ = true;
        return false;
      }
    }
    inflate_state& is = state_->is;
    std::string& buffer = piecewise_ ? PieceBuffer() : state_->buffer;
    output_ = buffer.data();
    const std::size_t available = std::min<std::size_t>(input_.size() - inputPos_, UINT_MAX);
    is.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input_.data() + inputPos_));
    is.avail_in = static_cast<std::uint32_t>(available);
    // A piece never crosses the end of the buffer-sized chunk that a reader
    // of the whole input would hand out.
    const std::size_t room = buffer.size() - memberOut_ % buffer.size();
    fillStart_ = memberOut_;
    is.next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
    is.avail_out = static_cast<std::uint32_t>(room);
    const int result = isal_inflate(&is);
    // As zlib's inflate answers: the end, an error, no progress, or progress.
    int rc = Z_OK;
    if (result < 0) {
      rc = Z_DATA_ERROR;
    } else if (is.block_state == ISAL_BLOCK_FINISH) {
      rc = Z_STREAM_END;
    } else if (is.avail_in == available && is.avail_out == room) {
      rc = Z_BUF_ERROR;
    }
    inputPos_ += available - is.avail_in;
    if (rc == Z_STREAM_END) PutBackUnusedInput();
    filled_ = room - is.avail_out;
    memberOut_ += filled_;
    crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const unsigned char*>(buffer.data()), filled_);
    size_ += static_cast<std::uint32_t>(filled_);
    if (rc != Z_STREAM_END && !complete_ && is.avail_in == 0 &&
        (rc == Z_OK || rc == Z_BUF_ERROR)) {
      // The input so far is used up inside the member.
      return filled_ > 0 || Starve();
    }
    bool ok = rc == Z_OK;
    if (rc == Z_STREAM_END) {
      const Parse trailer = FinishMember();
      ok = trailer == Parse::Ok || trailerPending_;
    }
    if (!ok && filled_ == 0) {
      failed_ = true;
      return false;
    }
    if (!ok) {
      // Z_BUF_ERROR: the input ended inside the member. Bytes inflated before
      // the failure are still handed out; the failure shows on the next fill.
      failNext_ = true;
      return filled_ > 0;
    }
  }
  return true;
}

// The inflater reads ahead by up to 8 bytes, some perhaps from input handed
// over before: whole bytes it did not use after the end of the deflate data
// go back in front of the rest, where the trailer is read.
void GzipReader::PutBackUnusedInput() {
  inflate_state& is = state_->is;
  const std::size_t unused = static_cast<std::size_t>(is.read_in_length) / 8;
  if (unused == 0) return;
  std::uint64_t bits = is.read_in >> (is.read_in_length % 8);
  std::string back(unused, '\0');
  for (char& c : back) {
    c = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  is.read_in = 0;
  is.read_in_length = 0;
  back.append(input_.substr(inputPos_));
  carry_.swap(back);
  input_ = carry_;
  inputPos_ = 0;
}

std::string_view GzipReader::Peek() {
  if (pos_ == filled_ && !Fill()) return {};
  return std::string_view(output_ + pos_, filled_ - pos_);
}

bool GzipReader::AtChunkStart() const {
  return pos_ == 0 && filled_ > 0 && fillStart_ % InflateBufferBytes == 0;
}

void GzipReader::Consume(std::size_t n) { pos_ += std::min(n, filled_ - pos_); }

std::size_t GzipReader::Read(char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::string_view chunk = Peek();
    if (chunk.empty()) break;
    const std::size_t n = std::min(size - done, chunk.size());
    std::memcpy(out + done, chunk.data(), n);
    Consume(n);
    done += n;
  }
  return done;
}

}  // namespace transport
