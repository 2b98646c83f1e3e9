#include "codec/deflate_stream.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace transport {

namespace {

// The small level buffers: on 256 KiB blocks the larger ones gain nothing
// measurable and cost each worker thread about 200 KiB more.
std::size_t LevelBufferBytes(int level) {
  switch (level) {
    case 1: return ISAL_DEF_LVL1_SMALL;
    case 2: return ISAL_DEF_LVL2_SMALL;
    default: return ISAL_DEF_LVL3_SMALL;
  }
}

}  // namespace

DeflateStream::DeflateStream() = default;

DeflateStream::~DeflateStream() {
  if (zlibReady_) deflateEnd(&zs_);
}

bool DeflateStream::Start(int level) {
  level_ = level;
  if (IsalLevel(level)) {
    const std::size_t want = LevelBufferBytes(level);
    if (!isal_) isal_.reset(new (std::nothrow) isal_zstream);
    if (!isal_) return false;
    if (levelBufferSize_ < want) {
      levelBuffer_.reset(new (std::nothrow) unsigned char[want]);
      levelBufferSize_ = levelBuffer_ ? want : 0;
      if (!levelBuffer_) return false;
    }
    isal_deflate_init(isal_.get());
    isal_->level = static_cast<std::uint32_t>(level);
    isal_->level_buf = levelBuffer_.get();
    // The level's own size, whatever was allocated before: the bytes depend on it.
    isal_->level_buf_size = static_cast<std::uint32_t>(want);
    isal_->gzip_flag = IGZIP_DEFLATE;
    staged_ = stageTaken_ = 0;
    pendingAt_ = pendingEnd_ = 0;
    flushed_ = false;
    fed_ = false;
    return true;
  }
  if (zlibReady_ && zlibLevel_ != level) {
    deflateEnd(&zs_);
    zlibReady_ = false;
  }
  if (zlibReady_) return deflateReset(&zs_) == Z_OK;
  zs_ = z_stream{};
  if (deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  zlibReady_ = true;
  zlibLevel_ = level;
  return true;
}

bool DeflateStream::SetDictionary(const unsigned char* data, std::size_t size) {
  if (IsalLevel(level_)) {
    return isal_deflate_set_dict(isal_.get(), const_cast<unsigned char*>(data),
                                 static_cast<std::uint32_t>(size)) == COMP_OK;
  }
  return deflateSetDictionary(&zs_, data, static_cast<uInt>(size)) == Z_OK;
}

DeflateStream::Result DeflateStream::Deflate(const unsigned char* in, std::size_t inSize,
                                             unsigned char* out, std::size_t outSize, Flush flush,
                                             std::size_t* inUsed, std::size_t* outUsed) {
  if (IsalLevel(level_)) return IsalDeflate(in, inSize, out, outSize, flush, inUsed, outUsed);
  // zlib counts in 32 bits: larger spans are taken a part at a time.
  const std::size_t inPart = std::min<std::size_t>(inSize, UINT_MAX);
  const std::size_t outPart = std::min<std::size_t>(outSize, UINT_MAX);
  const bool whole = inPart == inSize;
  zs_.next_in = const_cast<Bytef*>(in);
  zs_.avail_in = static_cast<uInt>(inPart);
  zs_.next_out = out;
  zs_.avail_out = static_cast<uInt>(outPart);
  const int mode = !whole || flush == Flush::None ? Z_NO_FLUSH
                   : flush == Flush::Sync         ? Z_SYNC_FLUSH
                                                  : Z_FINISH;
  const int rc = deflate(&zs_, mode);
  *inUsed = inPart - zs_.avail_in;
  *outUsed = outPart - zs_.avail_out;
  if (rc == Z_STREAM_ERROR) return Result::Error;
  if (!whole) return Result::More;
  if (mode == Z_FINISH) return rc == Z_STREAM_END ? Result::Done : Result::More;
  return zs_.avail_in == 0 && zs_.avail_out != 0 ? Result::Done : Result::More;
}

// ISA-L's output depends on how its input is cut and on the output room of
// each call. Input without a flush is gathered into whole stages, and every
// call writes into an empty buffer of the stream's own, so the bytes depend
// only on the input and the flush points, not on the sizes of the writes or
// of the caller's output room.
DeflateStream::Result DeflateStream::IsalDeflate(const unsigned char* in, std::size_t inSize,
                                                 unsigned char* out, std::size_t outSize,
                                                 Flush flush, std::size_t* inUsed,
                                                 std::size_t* outUsed) {
  *inUsed = 0;
  *outUsed = 0;
  if (!output_) output_.reset(new unsigned char[OutputBytes]);
  unsigned char* const output = output_.get();
  // What the last call wrote goes to the caller; true when all of it went.
  auto drain = [&] {
    const std::size_t n = std::min(pendingEnd_ - pendingAt_, outSize - *outUsed);
    std::memcpy(out + *outUsed, output + pendingAt_, n);
    pendingAt_ += n;
    *outUsed += n;
    return pendingAt_ == pendingEnd_;
  };
  // One call over data (the flush with the last of it); false on an error.
  auto run = [&](const unsigned char* data, std::size_t size, bool last, std::size_t* taken) {
    isal_zstream& st = *isal_;
    const std::size_t part = std::min<std::size_t>(size, UINT_MAX);
    last = last && part == size;
    st.next_in = const_cast<unsigned char*>(data);
    st.avail_in = static_cast<std::uint32_t>(part);
    st.next_out = output;
    st.avail_out = static_cast<std::uint32_t>(OutputBytes);
    st.flush = last && flush != Flush::None ? SYNC_FLUSH : NO_FLUSH;
    st.end_of_stream = last && flush == Flush::Finish ? 1 : 0;
    const int rc = isal_deflate(&st);
    fed_ = true;
    *taken = part - st.avail_in;
    pendingAt_ = 0;
    pendingEnd_ = OutputBytes - st.avail_out;
    flushed_ = last && st.avail_in == 0 &&
               (flush == Flush::Finish ? st.internal_state.state == ZSTATE_END
                                       : st.avail_out != 0 || st.internal_state.state == ZSTATE_NEW_HDR);
    return rc == COMP_OK;
  };
  std::size_t taken = 0;
  if (!drain()) return Result::More;
  if (flush == Flush::None) {
    if (!stage_) stage_.reset(new unsigned char[StageBytes]);
    while (*inUsed < inSize) {
      while (staged_ == StageBytes) {
        if (!drain()) return Result::More;
        if (!run(stage_.get() + stageTaken_, staged_ - stageTaken_, false, &taken)) return Result::Error;
        stageTaken_ += taken;
        if (stageTaken_ == staged_) staged_ = stageTaken_ = 0;
      }
      const std::size_t n = std::min(inSize - *inUsed, StageBytes - staged_);
      std::memcpy(stage_.get() + staged_, in + *inUsed, n);
      staged_ += n;
      *inUsed += n;
    }
    return Result::Done;
  }
  // A small payload, given whole, gets the fixed codes: for it a code table
  // of its own costs about what it saves, and making one costs far more.
  if (!fed_ && flush == Flush::Finish && staged_ + inSize <= FixedCodesBytes) {
    isal_deflate_init(isal_.get());
    isal_->level = 0;
    isal_->gzip_flag = IGZIP_DEFLATE;
    if (isal_deflate_set_hufftables(isal_.get(), nullptr, IGZIP_HUFFTABLE_STATIC) != COMP_OK) {
      return Result::Error;
    }
  }
  // The stage goes first, then the input; the flush comes with the last.
  while (stageTaken_ < staged_) {
    if (!drain()) return Result::More;
    if (!run(stage_.get() + stageTaken_, staged_ - stageTaken_, inSize == 0, &taken)) return Result::Error;
    stageTaken_ += taken;
  }
  staged_ = stageTaken_ = 0;
  while (*inUsed < inSize) {
    if (!drain()) return Result::More;
    if (!run(in + *inUsed, inSize - *inUsed, true, &taken)) return Result::Error;
    *inUsed += taken;
  }
  for (;;) {
    if (!drain()) return Result::More;
    if (flushed_) {
      flushed_ = false;
      return Result::Done;
    }
    if (!run(nullptr, 0, true, &taken)) return Result::Error;
  }
}

std::uint64_t DeflateStream::Bound(std::uint64_t bytes) {
  if (IsalLevel(level_)) {
    // Stored blocks at worst, and a block header; more room comes as needed.
    return bytes + (bytes >> 12) + 128;
  }
  return deflateBound(&zs_, static_cast<uLong>(bytes));
}

}  // namespace transport
