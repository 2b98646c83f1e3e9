/*
 * One process-wide mutex, constructed on first use, serializes every export.
 */
#include "spine/export_lock.hpp"

namespace fnk::sa {

std::mutex& ExportMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace fnk::sa
