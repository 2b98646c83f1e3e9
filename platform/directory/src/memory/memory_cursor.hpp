#pragma once
// The rows of an in-memory search, optionally ending on an error or held
// before one row until its directory releases it.
#include <string>
#include <vector>

#include "fnk/directory/memory_directory.hpp"
#include "fnk/directory/search_cursor.hpp"

namespace fnk::directory {

class MemoryCursor : public SearchCursor {
 public:
  MemoryCursor(std::vector<Entry> rows, bool fails, std::string error, MemoryDirectory* owner = nullptr,
               int hold_at_row = -1)
      : rows_(std::move(rows)), fails_(fails), error_(std::move(error)), owner_(owner), hold_at_row_(hold_at_row) {}

  bool Next(Entry& row) override;
  bool Failed() const override { return failed_; }
  std::string ErrorText() const override { return failed_ ? error_ : std::string(); }

 private:
  std::vector<Entry> rows_;
  std::size_t next_ = 0;
  bool fails_;
  bool failed_ = false;
  std::string error_;
  MemoryDirectory* owner_;
  int hold_at_row_;
};

}  // namespace fnk::directory
