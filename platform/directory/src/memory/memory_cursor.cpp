#include "memory_cursor.hpp"

namespace fnk::directory {

// Hands out the stored rows in order. When next_ reaches hold_at_row_, it blocks once in the
// owner's Hold until Release. After the last row, Failed() reports fails_.
bool MemoryCursor::Next(Entry& row) {
  if (owner_ && hold_at_row_ >= 0 && next_ == static_cast<std::size_t>(hold_at_row_)) {
    hold_at_row_ = -1;
    owner_->Hold();
  }
  if (next_ < rows_.size()) {
    row = rows_[next_++];
    return true;
  }
  failed_ = fails_;
  return false;
}

}  // namespace fnk::directory
