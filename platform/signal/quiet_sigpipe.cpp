/*
 * Blocks SIGPIPE on the calling thread for a scope. On leaving, if it was not blocked before and a
 * SIGPIPE became pending within the scope, that one is consumed before the saved mask returns, so
 * it is never delivered.
 */
#include "fnk/platform/quiet_sigpipe.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace fnk::platform {
namespace {

sigset_t PipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool PipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

QuietSigpipe::QuietSigpipe() {
  const sigset_t pipe = PipeSet();
  if (pthread_sigmask(SIG_BLOCK, &pipe, &old_) != 0) return;
  was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
  if (!was_blocked_) pending_before_ = PipePending();
}

QuietSigpipe::~QuietSigpipe() {
  if (was_blocked_) return;
  const int saved = errno;  // the guarded call's error stays for its caller
  if (!pending_before_ && PipePending()) {
    const sigset_t pipe = PipeSet();
    const timespec none{0, 0};
    // A zero timeout takes the pending signal without waiting, and an interrupted call is retried.
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}

void BlockSigpipeOnThisThread() {
  const sigset_t pipe = PipeSet();
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace fnk::platform
