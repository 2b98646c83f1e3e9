#include "codec/gzip_reader.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>


namespace transport {

// Inflating is ISA-L's (several times zlib's speed).
struct InflateState {
  inflate_state is{};
  bool inUse = false;
  bool owned = false;
  std::string buffer;
};

namespace {

constexpr std::size_t InflateBufferBytes = 256u << 10;
// Input a piece-by-piece reader collects before it makes its inflate state.
constexpr std::size_t InflateStartInput = 4096;

// Made on the thread's first whole-input read: the state is large, and
// every thread of the process would otherwise clear one when it starts.
thread_local std::unique_ptr<InflateState> ThreadInflate;

std::string& PieceBuffer() {
  thread_local std::string buffer(InflateBufferBytes, '\0');
  return buffer;
}

// One released piece-by-piece state kept per thread: a connection that gets
// small payloads one after another reuses it instead of allocating and
// clearing a new one for each.
thread_local std::unique_ptr<InflateState> SpareInflate;

InflateState* AcquireInflate(bool piecewise = false) {
  if (!piecewise && !ThreadInflate) ThreadInflate = std::make_unique<InflateState>();
  InflateState* state = ThreadInflate.get();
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

std::uint32_t GetLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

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
    const std::uint32_t crc = crc32_gzip_refl(0, p + start, at - start) & 0xFFFF;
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
