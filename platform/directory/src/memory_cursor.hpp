#pragma once
// The rows of an in-memory search, optionally ending on an error.
#include <string>
#include <vector>

#include "fnk/directory/search_cursor.hpp"

namespace fnk::directory {

class MemoryCursor : public SearchCursor {
 public:
  MemoryCursor(std::vector<Entry> rows, bool fails, std::string error)
      : rows_(std::move(rows)), fails_(fails), error_(std::move(error)) {}

  bool Next(Entry& row) override;
  bool Failed() const override { return failed_; }
  std::string ErrorText() const override { return failed_ ? error_ : std::string(); }

 private:
  std::vector<Entry> rows_;
  std::size_t next_ = 0;
  bool fails_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace fnk::directory
