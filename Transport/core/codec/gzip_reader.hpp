#pragma once
// A reader for any valid gzip stream that inflates on demand (ISA-L) and
// verifies CRC-32 and ISIZE; whole input at once, or piece by piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace transport {

struct InflateState;

class GzipReader {
 public:
  // Reads from `input`, which must outlive the reader.
  explicit GzipReader(std::string_view input);
  // Reads the input handed over piece by piece with Append(); EndInput()
  // marks its end. Until then Peek() may come back empty with Starved().
  GzipReader();
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Inflated bytes ready to read; inflates more when none are. Empty at the
  // end of the stream or after a failure.
  std::string_view Peek();
  // Marks n bytes of the last Peek() as read.
  void Consume(std::size_t n);
  // The last Peek() began one of the chunks (of the inflate buffer's size,
  // counted from the start of each member) that a reader of the whole input
  // hands out: a limit checked per chunk gives the same answer either way.
  bool AtChunkStart() const;
  // Copies up to size bytes; returns how many.
  std::size_t Read(char* out, std::size_t size);

  // More input (piece-by-piece readers only), read in place until Keep().
  void Append(const char* data, std::size_t size);
  // Copies the input not yet used (little once Peek() has starved), before
  // the bytes given to Append() go away.
  void Keep();
  void EndInput() { complete_ = true; }
  // The last Peek() came back empty only because more input is needed.
  bool Starved() const { return starved_; }

  // Corrupt, truncated or not gzip (a CRC or ISIZE mismatch included).
  bool Failed() const { return failed_; }
  // Every member inflated and verified, nothing left over.
  bool AtEnd() const { return atEnd_ && pos_ == filled_; }

 private:
  enum class Parse { Ok, Short, Bad };

  bool Fill();
  void PutBackUnusedInput();
  bool Starve();
  Parse StartMember();
  Parse FinishMember();

  InflateState* state_ = nullptr;
  std::string_view input_;
  std::size_t inputPos_ = 0;
  const char* output_ = nullptr;  // the inflated bytes
  bool piecewise_ = false;
  std::uint64_t memberOut_ = 0;  // bytes inflated from the current member
  std::uint64_t fillStart_ = 0;  // memberOut_ where the last fill began
  std::string carry_;  // the input of a piece-by-piece reader
  bool complete_ = true;
  bool starved_ = false;
  bool sawMember_ = false;
  bool sawPadding_ = false;
  bool trailerPending_ = false;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;
  bool inMember_ = false;
  bool failed_ = false;
  bool failNext_ = false;
  bool atEnd_ = false;
};

}  // namespace transport
