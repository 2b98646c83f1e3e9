/*
 * Raises the soft open-file limit when constructed; Restore undoes it only if raising took effect.
 */
#include "open_file_limit.hpp"

#include <algorithm>

namespace fnk::fnkri {

OpenFileLimit::OpenFileLimit() {
  if (getrlimit(RLIMIT_NOFILE, &given_) != 0) return;
  rlimit raised = given_;
  // Soft 1024, hard 4096 gives 4096.
  raised.rlim_cur = std::max(given_.rlim_cur, std::min<rlim_t>(given_.rlim_max, 16384));
  raised_ = raised.rlim_cur != given_.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0;
}

void OpenFileLimit::Restore() const {
  if (raised_) setrlimit(RLIMIT_NOFILE, &given_);
}

}  // namespace fnk::fnkri
