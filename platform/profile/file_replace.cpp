/*
 * Reads or replaces one file named inside an open folder, refusing links and anything but regular
 * files. OpenParentFolder splits a path into a folder descriptor and a last name, which ReadFileAt
 * and ReplaceFileAt then take. A replacement is written to a randomly named file beside the
 * target, synced and renamed over it; on any failure that file is unlinked and the target stays as
 * it was.
 */
#include "fnk/platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace fnk::platform {
namespace {

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

// A name for the new file: ".<name>.<random hex>".
std::string TemporaryName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // When getrandom cannot give all six bytes, they are taken from the pid and the time, each
    // byte a 5-bit shift further; O_EXCL in the caller still rejects a name already in use.
    const unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u ^ static_cast<unsigned long>(::time(nullptr));
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 5));
  }
  std::string out = "." + name + ".";
  for (unsigned char b : random) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Carries on after short writes and EINTR; returns 0, an errno value, or EIO when write reports
// zero bytes.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int OpenParentFolder(const std::string& path, std::string& name) {
  // A path without a slash lies in the current folder and "/x" in the root; "a/b/c" gives folder
  // "a/b" and name "c", while "a/" leaves an empty name and fails with EINVAL.
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ReadFileAt(int folder, const std::string& name, std::string& text, std::size_t max_bytes, int* error,
                bool* missing) {
  text.clear();
  if (missing != nullptr) *missing = false;
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO from blocking
  // before the regular-file check rejects it.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      if (missing != nullptr) *missing = true;
      return true;
    }
    return Fail(error, errno);
  }
  struct stat st {};
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = EINVAL;
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    failure = EFBIG;
  }
  char chunk[65536];
  while (failure == 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    // The size is checked again while reading because the file can grow after fstat.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) failure = EFBIG;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failure != 0) {
    text.clear();
    return Fail(error, failure);
  }
  return true;
}

bool ReplaceFileAt(int folder, const std::string& name, std::string_view text, unsigned mode, int* error) {
  struct stat old {};
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) return Fail(error, ELOOP);
    if (!S_ISREG(old.st_mode)) return Fail(error, EINVAL);
    mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return Fail(error, errno);
  }
  std::string temporary;
  int fd = -1;
  for (int tries = 0; tries < 16 && fd < 0; ++tries) {
    temporary = TemporaryName(name);
    // O_EXCL refuses a name in use; EEXIST draws a new random name, up to 16 times, while any
    // other error stops at once.
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, errno);
  int failure = WriteAll(fd, text);
  // The file is created 0600 and gets its final bits only once written; fchmod sets them without
  // the umask.
  if (failure == 0 && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) failure = errno;
  // Space that a file system grants only when the data goes out fails here.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  // The rename replaces the target in one step, so the old file's other hard links keep the old
  // text.
  if (failure == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return Fail(error, failure);
  }
  return true;
}

}  // namespace fnk::platform
