#pragma once
// A peer that closes its end makes the next write to that socket raise
// SIGPIPE on the writing thread; libldap, the TLS layer and sendfile write
// without MSG_NOSIGNAL. While a scope lives, SIGPIPE is blocked on the thread, and
// one raised meanwhile is taken before the mask is restored, so the host's
// disposition of SIGPIPE never sees it.
#include <signal.h>

namespace fnk::platform {

class QuietSigpipe {
 public:
  QuietSigpipe();
  ~QuietSigpipe();
  QuietSigpipe(const QuietSigpipe&) = delete;
  QuietSigpipe& operator=(const QuietSigpipe&) = delete;

 private:
  sigset_t old_;
  bool was_blocked_ = true;      // the host blocked it already: nothing to take
  bool pending_before_ = false;  // one that is not ours stays pending
};

// For a thread of the library's own: SIGPIPE stays blocked until it ends.
void BlockSigpipeOnThisThread();

}  // namespace fnk::platform
