#pragma once
// A compressed payload too large to keep in memory: an unnamed file
// (O_TMPFILE, never linked) in TempDir, sent with sendfile.
#include <cstddef>
#include <cstdint>

#include "codec/payload_source.hpp"

namespace transport {

class SpillFile : public PayloadSource {
 public:
  // Compressed output kept in memory before it goes to the file.
  static constexpr std::size_t MemoryBytes = std::size_t{32} << 20;

  SpillFile() = default;
  ~SpillFile() override;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends to the file, made at the first call. False (errno set, and
  // logged) when the file cannot be made or written.
  bool Append(const char* data, std::size_t size);
  int Fd() const { return fd_; }

  std::uint64_t Size() const override { return size_; }
  Piece Next() override;

 private:
  bool Write(const char* data, std::size_t size);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool handedOut_ = false;
};

}  // namespace transport
