/*
 * Opens a regular file for an attachment and records its size at opening. Reads then stop after
 * that many bytes even if the file grows. Open refuses anything that is not a regular file. Read
 * turns a short file or a read error into a permanent end of data.
 */
#include "attachment_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fnk::sa {

std::shared_ptr<AttachmentFile> AttachmentFile::Open(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // fstat checks the descriptor that was opened, not the path again, so the file checked is the
  // file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<AttachmentFile>(new AttachmentFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

AttachmentFile::~AttachmentFile() { ::close(fd_); }

std::size_t AttachmentFile::Read(char* buffer, std::size_t size) {
  // Never reads past the size recorded by Open.
  if (size > left_) size = static_cast<std::size_t>(left_);
  while (size > 0) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      left_ -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the end (the file was cut) or an error: what was sent stays the attachment
  }
  // From now on every Read returns 0 at once, even if the file has more data.
  left_ = 0;
  return 0;
}

}  // namespace fnk::sa
