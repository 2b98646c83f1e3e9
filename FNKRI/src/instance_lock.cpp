#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace fnk::fnkri {

InstanceLock::State InstanceLock::Take() {
  // The descriptor stays open for the life of the process, and so the lock.
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return State::Unavailable;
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
