#pragma once
// One gzip member over raw deflate (DeflateStream: ISA-L at levels 1-3,
// zlib at the others) with a header we write ourselves (1f 8b 08 00, mtime
// 0, XFL, OS 255), CRC-32 and ISIZE after it. The deflate streams are
// reused per thread (restarted, not re-allocated). A writer told
// to expect a large input deflates it in blocks on worker threads (see
// BlockDeflate); the output is still one member with one deflate stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "codec/deflate_stream.hpp"

namespace transport {

struct DeflateState;
struct BlockDeflate;
class SpillFile;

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
  // only), and earlier when the blocks so far show that the whole output
  // will pass twice that; where no such file can be made the writer fails.
  void SpillTo(SpillFile* spill, std::size_t memoryBytes);
  // False (and stays failed) on a zlib error or when the output cap is passed.
  bool Write(const void* data, std::size_t size);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  // In blocks: the free part of the block being filled, for input to be
  // read into in place; then CommitInput() takes the bytes put there.
  // {nullptr, 0} when not in blocks (use Write()).
  std::pair<unsigned char*, std::size_t> InputRoom();
  bool CommitInput(std::size_t size);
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
  bool Spill(bool early = false);
  bool SpillsEarly() const;
  std::uint64_t Produced() const { return spilled_ + used_; }
  bool Deflate(const unsigned char* data, std::size_t size, DeflateStream::Flush flush);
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
  std::uint64_t serialInput_ = 0;  // input deflated before the blocks
  std::uint64_t blockInput_ = 0;   // input of the blocks appended
  std::uint64_t expected_ = 0;     // the whole input, as last announced
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace transport
