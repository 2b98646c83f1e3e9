#pragma once
// One raw deflate stream (no header, no trailer), reused: zlib's for levels
// 0 and 4-9, ISA-L's for levels 1-3, where it compresses several times
// faster to an output of about zlib's size (a payload of a few dozen bytes
// gets ISA-L's fastest mode with the fixed codes).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct isal_zstream;

namespace transport {

class DeflateStream {
 public:
  enum class Flush { None, Sync, Finish };
  enum class Result { Done, More, Error };

  DeflateStream();
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Whether ISA-L compresses this level.
  static bool IsalLevel(int level) { return level >= 1 && level <= 3; }

  // Starts a new stream at `level`, reusing what the last one allocated.
  // False when zlib rejects the level (-1 to 9 accepted) or memory runs out.
  bool Start(int level);
  int Level() const { return level_; }
  // Primes a stream that has no output yet with the bytes before its input.
  bool SetDictionary(const unsigned char* data, std::size_t size);
  // Takes all of in[0..inSize) and writes to out[0..outSize); *inUsed and
  // *outUsed get what it took and wrote. Done: the input is taken (and, for
  // Sync, flushed to a byte boundary; for Finish, the stream ended).
  // More: call again with the input not yet taken (and room, when out was
  // filled).
  Result Deflate(const unsigned char* in, std::size_t inSize, unsigned char* out,
                 std::size_t outSize, Flush flush, std::size_t* inUsed, std::size_t* outUsed);
  // Output room that `bytes` more input may need at most.
  std::uint64_t Bound(std::uint64_t bytes);

 private:
  static constexpr std::size_t StageBytes = 64u << 10;
  static constexpr std::size_t OutputBytes = 64u << 10;
  // A whole payload up to this size is deflated with the fixed codes.
  static constexpr std::size_t FixedCodesBytes = 160;

  Result IsalDeflate(const unsigned char* in, std::size_t inSize, unsigned char* out,
                     std::size_t outSize, Flush flush, std::size_t* inUsed, std::size_t* outUsed);

  int level_ = 0;
  bool zlibReady_ = false;
  int zlibLevel_ = 0;
  z_stream zs_{};
  std::unique_ptr<isal_zstream> isal_;
  std::unique_ptr<unsigned char[]> levelBuffer_;
  std::size_t levelBufferSize_ = 0;
  // Input not yet given to ISA-L, and its output not yet handed out.
  std::unique_ptr<unsigned char[]> stage_;
  std::unique_ptr<unsigned char[]> output_;
  std::size_t staged_ = 0;
  std::size_t stageTaken_ = 0;
  std::size_t pendingAt_ = 0;
  std::size_t pendingEnd_ = 0;
  bool flushed_ = false;  // the last call completed the flush
  bool fed_ = false;     // ISA-L has had input or a flush
};

}  // namespace transport
