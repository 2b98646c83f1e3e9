#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fnk::fnkri {
namespace {

constexpr const char* kLockFile = "/run/FNKRI.exe.lock";

}  // namespace

InstanceLock::State InstanceLock::Take() {
  // The descriptor stays open for the life of the process, and so the lock.
  const int fd = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return State::Unavailable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return State::Unavailable;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return State::Held;
  const int error = errno;
  close(fd);
  return error == EWOULDBLOCK ? State::HeldByAnother : State::Unavailable;
}

}  // namespace fnk::fnkri
