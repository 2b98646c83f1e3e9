/*
 * Writes and reads gzip members over raw deflate streams, building the 10-byte header and the
 * 8-byte CRC and length trailer by hand. Each GzipWriter or GzipReader borrows its thread's
 * z_stream through AcquireDeflate or AcquireInflate, or a heap one if that stream is busy, and
 * gives it back with Release. GzipWriter adds output room step by step and fails once the output
 * passes maxOutput. GzipReader walks concatenated members, inflates into a 256 KiB buffer that
 * Peek, Consume and Read hand out, and checks each member's trailer.
 */
#include "gzip_codec.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "huge_pages.hpp"

namespace transport {

// A zlib stream kept per thread and reset for each use; a second user on the
// same thread gets a stream of its own.
struct DeflateState {
  z_stream zs{};
  // Level the stream was initialised with; asking for a different level re-initialises it.
  int level = 0;
  bool ready = false;
  // Set while a writer holds the state; a second acquire on the same thread then gets a new heap
  // state.
  bool inUse = false;
  // A heap state is deleted in Release instead of being kept for reuse.
  bool owned = false;
  ~DeflateState() {
    if (ready) deflateEnd(&zs);
  }
};

struct InflateState {
  z_stream zs{};
  bool ready = false;
  bool inUse = false;
  bool owned = false;
  // Inflate output; views returned by Peek point into it and are valid only until the next fill.
  std::string buffer;
  ~InflateState() {
    if (ready) inflateEnd(&zs);
  }
};

namespace {

// Output room is added (and zero-filled by resize) this much at a time, so
// the fill stays in cache and untouched reserve is never paged in.
constexpr std::size_t OutputStep = 256u << 10;
constexpr std::size_t InflateBufferBytes = 256u << 10;
// zlib lengths are uInt, so larger inputs are passed in pieces of at most 1 GiB.
constexpr std::size_t ZlibChunk = 1u << 30;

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
    // Negative window bits select raw deflate with no zlib wrapper, because the gzip header and
    // trailer are written here.
    if (deflateInit2(&state->zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      if (state->owned) delete state;
      // A heap state is freed on failure; the thread's own state stays not ready and is
      // initialised again next time.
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

InflateState* AcquireInflate() {
  InflateState* state = &ThreadInflate;
  if (state->inUse) {
    state = new InflateState;
    state->owned = true;
  }
  if (!state->ready) {
    state->zs = z_stream{};
    // Raw inflate to match the writer; the gzip header is parsed by StartMember.
    if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) {
      if (state->owned) delete state;
      throw std::bad_alloc();
    }
    state->ready = true;
  }
  // The buffer is sized on the first acquire and kept at that size afterwards.
  if (state->buffer.size() != InflateBufferBytes) state->buffer.resize(InflateBufferBytes);
  state->inUse = true;
  return state;
}

void Release(InflateState* state) {
  if (state == nullptr) return;
  state->inUse = false;
  if (state->owned) delete state;
}

// Splits long inputs so each crc32 length fits uInt; the running CRC carries over from piece to
// piece.
std::uint32_t Crc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, ZlibChunk);
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
    data += n;
    size -= n;
  }
  return crc;
}

void PutLe32(std::string& out, std::size_t at, std::uint32_t value) {
  // Little-endian, as the gzip trailer fields are stored.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

GzipWriter::GzipWriter(int level, std::size_t prefix, std::uint64_t maxOutput)
    : state_(AcquireDeflate(level)), maxOutput_(maxOutput) {
  // Leaves prefix bytes at the front for the caller, then the header, plus 1 KiB of room for the
  // first deflate output.
  out_.resize(prefix + 10 + 1024);
  // XFL 2 marks slowest compression and 4 fastest; OS byte 0xff means unknown.
  const char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
  const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, xfl, '\xff'};
  std::memcpy(out_.data() + prefix, header, sizeof header);
  used_ = prefix + sizeof header;
}

GzipWriter::~GzipWriter() { Release(state_); }

void GzipWriter::ExpectInput(std::uint64_t bytes) {
  if (failed_ || finished_) return;
  // Room for the whole compressed input: current output, zlib's worst-case bound and 16 bytes for
  // the trailer. It is capped at maxOutput + 16 when a limit is set, since more would only be
  // thrown away.
  std::uint64_t want = used_ + deflateBound(&state_->zs, static_cast<uLong>(bytes)) + 16;
  want = std::min<std::uint64_t>(want, maxOutput_ == UINT64_MAX ? want : maxOutput_ + 16);
  if (want > out_.capacity()) {
    out_.reserve(static_cast<std::size_t>(want));
    // Huge-page advice is given only when a new, larger block is reserved.
    AdviseHugePages(out_.data(), out_.capacity());
  }
}

bool GzipWriter::Grow() {
  // Growth stops once the output already passes the limit; Write and Finish also check the limit
  // after deflating.
  if (used_ > maxOutput_) {
    failed_ = true;
    return false;
  }
  // Past the reserve the capacity doubles; the copy covers only bytes written.
  if (out_.size() == out_.capacity()) out_.reserve(out_.capacity() * 2);
  // Adds at most OutputStep: size 1 MiB with capacity 4 MiB becomes 1.25 MiB.
  out_.resize(std::min(out_.capacity(), out_.size() + OutputStep));
  return true;
}

bool GzipWriter::Deflate(int flush) {
  z_stream& zs = state_->zs;
  for (;;) {
    if (used_ == out_.size() && !Grow()) return false;
    // avail_out is a uInt, so a single deflate call is never offered more than UINT_MAX bytes.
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
      // With Z_FINISH the loop runs until the stream ends, growing output as needed.
      if (rc == Z_STREAM_END) return true;
    } else if (zs.avail_in == 0 && zs.avail_out != 0) {
      return true;
    }
  }
}

bool GzipWriter::Write(const void* data, std::size_t size) {
  if (failed_ || finished_) return false;
  auto* bytes = static_cast<const unsigned char*>(data);
  crc_ = Crc(crc_, bytes, size);
  // Wraps modulo 2^32, the same as the gzip length field.
  size_ += static_cast<std::uint32_t>(size);
  while (size > 0) {
    const std::size_t n = std::min(size, ZlibChunk);
    state_->zs.next_in = const_cast<Bytef*>(bytes);
    state_->zs.avail_in = static_cast<uInt>(n);
    if (!Deflate(Z_NO_FLUSH)) return false;
    bytes += n;
    size -= n;
  }
  if (used_ > maxOutput_) failed_ = true;
  return !failed_;
}

bool GzipWriter::Finish() {
  if (failed_ || finished_) return !failed_;
  state_->zs.next_in = nullptr;
  state_->zs.avail_in = 0;
  if (!Deflate(Z_FINISH)) return false;
  // Trailer: CRC-32, then the input length, 8 bytes in all.
  out_.resize(used_ + 8);
  PutLe32(out_, used_, crc_);
  PutLe32(out_, used_ + 4, size_);
  used_ += 8;
  finished_ = true;
  // The stream goes back at once so it can be reused on this thread; the destructor's Release then
  // sees nullptr and does nothing.
  Release(state_);
  state_ = nullptr;
  if (used_ > maxOutput_) failed_ = true;
  return !failed_;
}

std::string GzipWriter::TakeOutput() {
  out_.resize(used_);
  return std::move(out_);
}

GzipReader::GzipReader(std::string_view input) : state_(AcquireInflate()), input_(input) {}

GzipReader::~GzipReader() { Release(state_); }

bool GzipReader::StartMember() {
  const auto* p = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t size = input_.size();
  std::size_t at = inputPos_;
  // Needs a full 10-byte header with the gzip magic and compression method 8, deflate.
  if (size - at < 10 || p[at] != 0x1f || p[at + 1] != 0x8b || p[at + 2] != 8) return false;
  const unsigned flags = p[at + 3];
  // Reserved flag bits 5 to 7 must be clear.
  if (flags & 0xE0) return false;
  const std::size_t start = at;
  at += 10;
  if (flags & 4) {  // FEXTRA
    if (size - at < 2) return false;
    const std::size_t extra = p[at] | static_cast<std::size_t>(p[at + 1]) << 8;
    at += 2;
    if (size - at < extra) return false;
    at += extra;
  }
  for (unsigned bit : {8u, 16u}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flags & bit)) continue;
    const void* zero = std::memchr(p + at, 0, size - at);
    if (zero == nullptr) return false;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
  }
  if (flags & 2) {  // FHCRC: low 16 bits of the header's CRC-32
    if (size - at < 2) return false;
    // Covers every header byte from the magic up to, but not including, this CRC field.
    const std::uint32_t crc = Crc(0, p + start, at - start) & 0xFFFF;
    if (crc != (p[at] | static_cast<std::uint32_t>(p[at + 1]) << 8)) return false;
    at += 2;
  }
  inputPos_ = at;
  // Each member starts a new deflate stream with a fresh CRC and length.
  inflateReset(&state_->zs);
  crc_ = 0;
  size_ = 0;
  inMember_ = true;
  return true;
}

bool GzipReader::FinishMember() {
  inMember_ = false;
  // A trailer cut short fails the member; the 8 bytes are consumed only when all of them are
  // present.
  if (input_.size() - inputPos_ < 8) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(input_.data()) + inputPos_;
  inputPos_ += 8;
  return GetLe32(p) == crc_ && GetLe32(p + 4) == size_;
}

bool GzipReader::Fill() {
  pos_ = filled_ = 0;
  if (failNext_) failed_ = true;
  if (failed_ || atEnd_) return false;
  // True once any input was consumed. Trailing zeros count as padding only after a member, so
  // empty or all-zero input fails.
  bool sawMember = inputPos_ > 0;
  while (filled_ == 0) {
    if (!inMember_) {
      const std::string_view rest = input_.substr(inputPos_);
      if (sawMember && rest.find_first_not_of('\0') == std::string_view::npos) {
        atEnd_ = true;  // zero padding after the last member is allowed
        return false;
      }
      if (!StartMember()) {
        failed_ = true;
        return false;
      }
      sawMember = true;
    }
    z_stream& zs = state_->zs;
    const std::size_t available = std::min<std::size_t>(input_.size() - inputPos_, UINT_MAX);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data() + inputPos_));
    zs.avail_in = static_cast<uInt>(available);
    zs.next_out = reinterpret_cast<Bytef*>(state_->buffer.data());
    zs.avail_out = static_cast<uInt>(state_->buffer.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    inputPos_ += available - zs.avail_in;
    filled_ = state_->buffer.size() - zs.avail_out;
    crc_ = Crc(crc_, reinterpret_cast<const unsigned char*>(state_->buffer.data()), filled_);
    size_ += static_cast<std::uint32_t>(filled_);
    // Z_STREAM_END checks the trailer; a CRC or length mismatch makes ok false as well.
    const bool ok = rc == Z_STREAM_END ? FinishMember() : rc == Z_OK;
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

std::string_view GzipReader::Peek() {
  if (pos_ == filled_ && !Fill()) return {};
  return std::string_view(state_->buffer.data() + pos_, filled_ - pos_);
}

// Clamped, so consuming more than Peek returned cannot move pos_ past filled_.
void GzipReader::Consume(std::size_t n) { pos_ += std::min(n, filled_ - pos_); }

// May return fewer than size bytes at the end of input or on failure; each fill refills the shared
// buffer.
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
