#pragma once
// One gzip member over raw deflate (zlib) with a header we write ourselves
// (1f 8b 08 00, mtime 0, XFL, OS 255), and a reader for any valid gzip
// stream that inflates on demand (ISA-L) and verifies CRC-32 and ISIZE.
// The zlib streams are reused per thread (reset, not re-initialised).
// A writer told to expect a large input deflates it in 256 KiB blocks on
// worker threads, each block primed with the 32 KiB before it and ended with
// a sync flush; the output is still one member with one deflate stream, and
// the same bytes whatever the number of workers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace transport {

struct DeflateState;
struct InflateState;
struct BlockDeflate;
class SpillFile;

// Worker threads for the blocks of a large input; 0 (the default) is one per
// CPU, at most 8. Below 2 every writer stays on one thread.
void SetGzipWorkers(unsigned workers);

class GzipWriter {
 public:
  // Throws std::runtime_error when zlib rejects the level (-1 to 9 accepted).
  // The output starts with `prefix` untouched bytes (room for a frame header).
  // Output larger than maxOutput fails the writer.
  explicit GzipWriter(int level, std::size_t prefix = 0,
                      std::uint64_t maxOutput = UINT64_MAX);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Input from which the rest is deflated in blocks on worker threads.
  static constexpr std::uint64_t BlockModeInput = 4u << 20;

  // Reserves output room for about this many more input bytes. At
  // BlockModeInput or more the rest of the input is deflated in blocks on
  // worker threads.
  void ExpectInput(std::uint64_t bytes);
  // Output past `memoryBytes` moves to `spill` (writers without a prefix
  // only); where no such file can be made the writer fails.
  void SpillTo(SpillFile* spill, std::size_t memoryBytes);
  // False (and stays failed) on a zlib error or when the output cap is passed.
  bool Write(const void* data, std::size_t size);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  // Ends the deflate data, appends CRC-32 and ISIZE; false when failed.
  bool Finish();
  bool Failed() const { return failed_; }
  // The output (prefix included); valid after Finish(). Empty when it all
  // went to the spill file.
  std::string TakeOutput();

  // Ends the deflate data so far on a byte boundary (a sync flush), as the
  // switch to blocks does; for a writer not in blocks. False when failed.
  bool SyncFlush();
  bool InBlocks() const { return blocks_ != nullptr; }
  // CRC-32 and size (mod 2^32) of the input so far.
  std::uint32_t Crc() const { return crc_; }
  std::uint32_t InputSize() const { return size_; }

 private:
  bool Grow();
  bool Spill();
  std::uint64_t Produced() const { return spilled_ + used_; }
  bool Deflate(int flush);
  void StartBlocks();
  bool WriteBlocks(const unsigned char* data, std::size_t size);
  bool SubmitBlock(bool last);
  bool AppendBlocks(std::uint64_t until);
  bool FinishBlocks();
  void StopBlocks();

  DeflateState* state_ = nullptr;
  BlockDeflate* blocks_ = nullptr;
  std::string out_;
  std::size_t used_ = 0;
  SpillFile* spill_ = nullptr;
  std::size_t spillAt_ = 0;
  std::uint64_t spilled_ = 0;  // output bytes moved to spill_
  std::uint64_t maxOutput_;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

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
