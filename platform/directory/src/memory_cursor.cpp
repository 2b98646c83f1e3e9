/*
 * Hands out rows in order; failure shows only once they run out.
 */
#include "memory_cursor.hpp"

namespace fnk::directory {

bool MemoryCursor::Next(Entry& row) {
  if (next_ < rows_.size()) {
    row = rows_[next_++];
    return true;
  }
  failed_ = fails_;
  return false;
}

}  // namespace fnk::directory
