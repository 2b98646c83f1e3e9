#pragma once
// A level-0 payload sent straight from its files: the head (gzip header and
// the time, body length and body, already deflated) and then the file lines
// and contents in 256 KiB blocks of stored deflate blocks, each block ended
// with a sync flush, then the end block, CRC-32 and ISIZE: the same bytes
// that GzipWriter makes at level 0 in blocks, in bounded memory. Files are
// opened and read as they are sent; one that cannot be read or whose size
// changed refuses the payload (see PayloadSource::Refused).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/payload_source.hpp"

namespace transport {

class StoredPayload : public PayloadSource {
 public:
  struct File {
    std::string path;
    std::uint64_t size = 0;
  };

  // `head`: the deflated head, ending on a byte boundary; `headCrc` and
  // `headInput`: CRC-32 and size of its input. `lines`: the file count and
  // name and size lines.
  StoredPayload(std::string head, std::uint32_t headCrc, std::uint32_t headInput,
                std::string lines, std::vector<File> files);
  ~StoredPayload() override;
  StoredPayload(const StoredPayload&) = delete;
  StoredPayload& operator=(const StoredPayload&) = delete;

  // The payload size for a head of `headBytes` and `input` bytes after it.
  static std::uint64_t SizeFor(std::size_t headBytes, std::uint64_t input);

  std::uint64_t Size() const override { return size_; }
  Piece Next() override;
  bool Refused() const override { return refused_; }

 private:
  void Fill(char* out, std::size_t size);
  bool Read(char* out, std::size_t size);
  void EndFile();
  void Refuse(const std::string& line);

  std::string head_;
  std::uint32_t crc_;
  std::uint32_t input_;
  std::string lines_;
  std::vector<File> files_;
  std::uint64_t size_;
  std::uint64_t left_;  // input bytes after the head still to send
  bool headSent_ = false;
  bool ended_ = false;
  bool refused_ = false;
  std::size_t linesSent_ = 0;
  std::size_t file_ = 0;         // the file being read
  std::uint64_t fileRead_ = 0;   // its bytes sent
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace transport
