/*
 * Holds the one recursive library lock, a function-local static built on first use.
 */
#include "core/export_guard.hpp"

namespace fnk::tools {

std::recursive_mutex& LibraryLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace fnk::tools
