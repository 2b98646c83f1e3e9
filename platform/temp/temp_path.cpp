/*
 * Finds or makes a private temporary folder, and forms or creates temporary file names in it.
 * TempPath uses $TMPDIR only when it starts with "/" and stat reports a directory. Otherwise it
 * makes /tmp/fnk-<euid>. When lstat shows that folder is not a private directory of ours, it falls
 * back to one mkdtemp folder, kept in g_fallback under g_fallback_lock for later calls.
 * TempFileName with number 0 walks 16-bit hex names from a random start until an exclusive open
 * succeeds.
 */
#include "fnk/platform/temp_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "fnk/platform/number_format.hpp"

namespace fnk::platform {
namespace {

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

std::string WithSlash(std::string_view folder) {
  std::string out(folder);
  // An empty folder becomes "/", so the file name is never glued onto the previous path component.
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// The private per-user folder: ours, a real directory, no access for others.
bool CheckPrivateFolder(const std::string& path, int& error) {
  struct stat st {};
  // lstat is used rather than stat, so a symbolic link with the folder's name fails S_ISDIR and is
  // refused.
  if (::lstat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

// The folder made when the per-user folder is not ours: one per process.
std::mutex g_fallback_lock;
std::string g_fallback;

std::string PrivateFallback(const std::string& folder, int* error) {
  std::lock_guard<std::mutex> lock(g_fallback_lock);
  int failure = 0;
  // A stored folder that no longer passes the check is replaced by a new one, and the errno from
  // that check is dropped.
  if (!g_fallback.empty() && CheckPrivateFolder(g_fallback, failure)) return g_fallback + "/";
  std::string name = folder + ".XXXXXX";
  // mkdtemp fills in the six X's in place and creates the folder with mode 0700.
  if (::mkdtemp(name.data()) == nullptr) {
    SetError(error, errno);
    return {};
  }
  g_fallback = name;
  return g_fallback + "/";
}

unsigned RandomStart() {
  unsigned short value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<unsigned short>(::getpid() ^ ::time(nullptr));
  }
  // Zero is avoided because TempFileName treats number 0 as a request to choose a number.
  return value == 0 ? 1u : value;
}

}  // namespace

std::string TempPath(int* error) {
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') {
    struct stat st {};
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return WithSlash(env);
  }
  const std::string folder = "/tmp/fnk-" + FormatUnsigned(::geteuid());
  // EEXIST is accepted here; the check below decides whether the existing entry can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, errno);
    return {};
  }
  int failure = 0;
  // Another user may have made it first: then a private folder beside it.
  if (!CheckPrivateFolder(folder, failure)) return PrivateFallback(folder, error);
  return folder + "/";
}

std::string TempFileName(std::string_view folder, std::string_view prefix, unsigned number,
                         int* error) {
  const std::string base = WithSlash(folder) + std::string(prefix.substr(0, 3));
  // Only the low 16 bits are used: 0x12345 gives "2345", and 0x1abc gives "1ABC".
  if (number != 0) return base + FormatHex(number & 0xFFFFu) + ".TMP";

  unsigned candidate = RandomStart();
  // The 65535 tries visit each of 1..0xFFFF once, because the step below wraps 0xFFFF to 1 and
  // skips 0.
  for (unsigned tries = 0; tries < 0xFFFFu; ++tries) {
    std::string name = base + FormatHex(candidate) + ".TMP";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Any error other than a taken name, such as ENOENT for a missing folder, ends the search at
    // once.
    if (errno != EEXIST) {
      SetError(error, errno);
      return {};
    }
    candidate = candidate == 0xFFFFu ? 1u : candidate + 1;
  }
  SetError(error, EEXIST);
  return {};
}

}  // namespace fnk::platform
