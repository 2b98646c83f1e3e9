#pragma once
// A search request and the rows it gives, one at a time.
#include <cstddef>
#include <string>
#include <vector>

#include "fnk/directory/entry.hpp"

namespace fnk::directory {

enum class Scope { Base, Subtree };

struct SearchRequest {
  std::string base;                  // empty: the session's naming context
  Scope scope = Scope::Subtree;
  std::string filter;                // RFC 4515
  std::vector<std::string> attributes;
  int page_size = 0;                 // 0: no paging
  // Values of these attributes (ASCII case-insensitive) are cut to their
  // first `cut_bytes` bytes as they are read; the others come whole.
  std::vector<std::string> cut_attributes;
  std::size_t cut_bytes = 0;
};

class SearchCursor {
 public:
  virtual ~SearchCursor() = default;
  // Sends the request now rather than at the first Next, so that several
  // requests can be on their way on one connection.
  virtual void Start() {}
  // The next row; false when the rows are exhausted or the search failed.
  virtual bool Next(Entry& row) = 0;
  // After Next gave false: true when the search ended on an error.
  virtual bool Failed() const = 0;
  // The error text of a failed search (never holds a secret).
  virtual std::string ErrorText() const = 0;
};

}  // namespace fnk::directory
