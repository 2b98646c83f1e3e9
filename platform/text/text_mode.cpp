/*
 * Writes text with each LF sent as CR LF, appending it in one loop that retries interrupted
 * writes, and removes a line's LF or CR LF ending when reading.
 */
#include "fnk/platform/text_mode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnk::platform {

std::string ToCrLf(std::string_view text) {
  std::string out;
  // The room is an estimate of one LF per 16 characters, which saves most reallocations.
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

int AppendTextMode(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const std::string data = ToCrLf(text);
  struct stat before {};
  // The size from before the write lets a failed append be undone; if fstat fails, nothing is
  // truncated.
  const bool sized = ::fstat(fd, &before) == 0;
  int result = 0;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A text written in part is taken back: the file ends after a whole text.
  if (result != 0 && done > 0 && sized) ::ftruncate(fd, before.st_size);
  // A close error is reported only when the writes themselves succeeded.
  if (::close(fd) != 0 && result == 0) result = errno;
  return result;
}

std::string StripCrLf(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace fnk::platform
