/*
 * Implements OutputLineWriter. The constructor opens the prepared file by name in its folder for
 * appending and keeps the descriptor. AppendOutputLine formats a line and hands it to Append,
 * which turns LF into CR LF and writes the whole line. Any failure sets failed_ for good.
 */
#include "spine/output_line.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnk::sa {

OutputLineWriter::OutputLineWriter(const OutputFile& file) {
  if (file.Ok()) {
    // O_APPEND adds to the file that PrepareOutputFile truncated.
    fd_ = ::openat(file.Folder(), file.Name().c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  }
  struct stat st {};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  failed_ = fd_ < 0;
}

OutputLineWriter::~OutputLineWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputLineWriter::AppendOutputLine(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The copy is needed because the first vsnprintf consumes args, and a long line is formatted a
  // second time.
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  bool ok = false;
  if (length < 0) {
    failed_ = true;
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    ok = Append(std::string_view(small, static_cast<std::size_t>(length)));
  } else {
    // One extra byte is made for vsnprintf's NUL, and pop_back removes it.
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, copy);
    line.pop_back();
    ok = Append(line);
  }
  va_end(copy);
  return ok;
}

bool OutputLineWriter::Append(std::string_view text) {
  if (fd_ < 0) {
    failed_ = true;
    return false;
  }
  buffer_.clear();
  for (char c : text) {
    // "a\n" is written as "a\r\n".
    if (c == '\n') buffer_ += '\r';
    buffer_ += c;
  }
  std::size_t done = 0;
  // Partial writes are continued until the whole line is written.
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin; on this non-blocking
    // descriptor, EAGAIN fails too.
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace fnk::sa
