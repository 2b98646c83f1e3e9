/*
 * Collects a compressed payload in an unnamed temporary file, made at the first append, and counts
 * the bytes that actually reached it. Next then hands the whole file out as one descriptor piece
 * starting at offset 0, and every later call returns an empty piece that ends the payload.
 */
#include "codec/spill_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "log/log.hpp"
#include "files/temp_dir.hpp"

namespace transport {

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::Append(const char* data, std::size_t size) {
  if (fd_ < 0) {
    // O_EXCL: the file can never be given a name.
    fd_ = ::open(GetTempDir().c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd_ < 0 || !Write(data, size)) {
    // errno is saved and restored around the log call, so the caller still sees the errno of the
    // failed open or write.
    const int error = errno;
    LogCode(1, "Error writing the payload to a temporary file!", std::error_code(error, std::generic_category()));
    errno = error;
    return false;
  }
  return true;
}

bool SpillFile::Write(const char* data, std::size_t size) {
  // Pieces that stay in cache on their way to the page cache.
  constexpr std::size_t WriteBytes = 256u << 10;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, std::min(size, WriteBytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that accepts nothing is reported as a full disk, so the loop cannot spin forever.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    // Only bytes already written are counted, so Size matches the file even after a failure
    // partway.
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

PayloadSource::Piece SpillFile::Next() {
  Piece piece;
  if (!handedOut_) {
    piece.fd = fd_;
    piece.size = static_cast<std::size_t>(size_);
    handedOut_ = true;
  }
  return piece;
}

}  // namespace transport
