/*
 * Sends a gzip payload uncompressed as deflate stored blocks, with a size known before any file is
 * read. The prepared head goes out first, with its CRC-32 and input length already counted. Each
 * later Next takes up to four 256 KiB blocks of the lines and then the files back to back, updates
 * the CRC and length, and after the last block adds the closing block and the trailer. Files are
 * checked and closed as each one ends. After the first failure the payload is refused: the rest is
 * zeros and the trailer cannot match.
 */
#include "codec/stored_payload.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/held_files.hpp"
#include "log/log.hpp"

namespace transport {
namespace {

// As GzipWriter's blocks: 256 KiB of input each, as stored blocks of at most
// 65535 bytes (5-byte header each) and an empty stored block (the sync flush).
constexpr std::uint64_t BlockBytes = 256u << 10;
constexpr std::uint64_t StoredMax = 65535;
constexpr std::uint64_t StoredHeader = 5;
constexpr std::size_t BlocksPerPiece = 4;
// The final empty block takes 2 bytes, then the CRC-32 and the input length take 4 each.
constexpr std::size_t TrailerBytes = 2 + 8;

std::uint64_t BlockOutput(std::uint64_t input) {
  // One block's output is the input plus a header for each piece of up to 65535 bytes, plus the
  // empty flush block. For 262144 bytes that is 5 pieces, so 262144 + 25 + 5 = 262174.
  return input + StoredHeader * ((input + StoredMax - 1) / StoredMax) + StoredHeader;
}

void PutLe(char* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

StoredPayload::StoredPayload(std::string head, std::uint32_t headCrc, std::uint32_t headInput,
                             std::string lines, std::vector<File> files)
    : head_(std::move(head)), crc_(headCrc), input_(headInput), lines_(std::move(lines)),
      files_(std::move(files)) {
  // left_ counts the input still to send: the lines plus every file's announced size.
  left_ = lines_.size();
  for (const File& file : files_) left_ += file.size;
  size_ = SizeFor(head_.size(), left_);
}

StoredPayload::~StoredPayload() {
  for (File& file : files_) CloseFile(file);
}

// Setting fd to -1 makes a second call do nothing, so each held descriptor is released once.
void StoredPayload::CloseFile(File& file) {
  if (file.fd < 0) return;
  ::close(file.fd);
  file.fd = -1;
  HeldFileDescriptors().Release(1);
}

std::uint64_t StoredPayload::SizeFor(std::size_t headBytes, std::uint64_t input) {
  const std::uint64_t last = input % BlockBytes;
  // Example: a 10-byte head and 300000 input bytes give 10 + 262174 + (37856 + 5 + 5) + 10 =
  // 300060.
  return headBytes + input / BlockBytes * BlockOutput(BlockBytes) + (last > 0 ? BlockOutput(last) : 0) +
         TrailerBytes;
}

PayloadSource::Piece StoredPayload::Next() {
  Piece piece;
  if (!headSent_) {
    headSent_ = true;
    piece.data = head_.data();
    piece.size = head_.size();
    return piece;
  }
  if (ended_) return piece;
  // The buffer holds the largest piece: four full blocks plus the trailer.
  buffer_.resize(BlocksPerPiece * BlockOutput(BlockBytes) + TrailerBytes);
  char* out = buffer_.data();
  for (std::size_t b = 0; b < BlocksPerPiece && left_ > 0; ++b) {
    const std::uint64_t block = std::min(left_, BlockBytes);
    for (std::uint64_t rest = block; rest > 0;) {
      const auto n = static_cast<std::uint32_t>(std::min(rest, StoredMax));
      // Stored block header: a non-final stored type byte, then LEN and its one's complement, both
      // little-endian.
      out[0] = 0;
      PutLe(out + 1, n, 2);
      PutLe(out + 3, ~n, 2);
      Fill(out + StoredHeader, n);
      crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(out + StoredHeader), n));
      out += StoredHeader + n;
      rest -= n;
    }
    // An empty stored block after each block acts as the sync flush that BlockOutput counts.
    std::memcpy(out, "\x00\x00\x00\xff\xff", StoredHeader);
    out += StoredHeader;
    left_ -= block;
    // The length is 32-bit, so it wraps at 4 GiB, as the gzip length field does.
    input_ += static_cast<std::uint32_t>(block);
  }
  // Empty files never reach Fill, so any files left are checked and closed here.
  if (left_ == 0) {
    while (file_ < files_.size()) EndFile();
    // A refused payload ends with a CRC and size that cannot match.
    const std::uint32_t spoil = refused_ ? 1 : 0;
    std::memcpy(out, "\x03\x00", 2);
    PutLe(out + 2, crc_ ^ spoil, 4);
    PutLe(out + 6, input_ + spoil, 4);
    out += TrailerBytes;
    ended_ = true;
  }
  piece.data = buffer_.data();
  piece.size = static_cast<std::size_t>(out - buffer_.data());
  return piece;
}

// The next bytes after the head: the lines, then the files back to back.
// A refused payload goes on with zeros.
void StoredPayload::Fill(char* out, std::size_t size) {
  while (size > 0) {
    if (linesSent_ < lines_.size()) {
      const std::size_t n = std::min(size, lines_.size() - linesSent_);
      std::memcpy(out, lines_.data() + linesSent_, n);
      linesSent_ += n;
      out += n;
      size -= n;
      continue;
    }
    while (fileRead_ == files_[file_].size) EndFile();
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, files_[file_].size - fileRead_));
    // A failed read still fills its bytes with zeros, so the output keeps its announced size.
    if (!Read(out, n)) std::memset(out, 0, n);
    fileRead_ += n;
    out += n;
    size -= n;
  }
}

bool StoredPayload::Read(char* out, std::size_t size) {
  const std::string& path = files_[file_].path;
  const int fd = files_[file_].fd;
  if (!refused_ && fd < 0) Refuse("Error open file to read! " + path);
  while (size > 0 && !refused_) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Refuse("Error reading out file! " + path);
    } else if (n == 0) {
      // End of file before the announced size means the file shrank.
      Refuse("Error writing file: different sizes! Name " + path);
    } else {
      out += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return !refused_;
}

// The current file has sent its size: it must end there, and must not have
// been written meanwhile (a file rewritten in place keeps its size).
void StoredPayload::EndFile() {
  File& file = files_[file_];
  char extra = 0;
  // A zero-size Read only reports whether the payload is still unrefused, and refuses it when the
  // file has no descriptor.
  if (Read(&extra, 0)) {
    ssize_t more = 0;
    do {
      // Any further byte means the file grew.
      more = ::read(file.fd, &extra, 1);
    } while (more < 0 && errno == EINTR);
    struct stat st {};
    const bool same = ::fstat(file.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == file.size &&
                      st.st_mtim.tv_sec == file.modified.tv_sec && st.st_mtim.tv_nsec == file.modified.tv_nsec;
    if (more > 0 || (more == 0 && !same)) Refuse("Error writing file: different sizes! Name " + file.path);
    if (more < 0) Refuse("Error reading out file! " + file.path);
  }
  CloseFile(file);
  ++file_;
  fileRead_ = 0;
}

void StoredPayload::Refuse(const std::string& line) {
  // Only the first reason is logged.
  if (refused_) return;
  refused_ = true;
  Log(1, line);
}

}  // namespace transport
