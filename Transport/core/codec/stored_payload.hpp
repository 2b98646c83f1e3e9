#pragma once
// A level-0 payload sent straight from its files: the head (gzip header and
// the time, body length and body, already deflated) and then the file lines
// and contents in 256 KiB blocks of stored deflate blocks, each block ended
// with a sync flush, then the end block, CRC-32 and ISIZE: the same bytes
// that GzipWriter makes at level 0 in blocks, in bounded memory. The files
// come open (their names may be gone by the time they are read) and are read
// as they are sent; one that cannot be read, or whose size or modification
// time changed, refuses the payload (see PayloadSource::Refused).
#include <time.h>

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
    int fd = -1;              // open for reading, closed once sent
    timespec modified{0, 0};  // when it was opened
  };

  // `head`: the deflated head, ending on a byte boundary; `headCrc` and
  // `headInput`: CRC-32 and size of its input. `lines`: the file count and
  // name and size lines. Takes over the files' descriptors, each holding one
  // of the process's held descriptors (HeldFiles), released as it closes.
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
  void CloseFile(File& file);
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
  std::string buffer_;
};

}  // namespace transport
