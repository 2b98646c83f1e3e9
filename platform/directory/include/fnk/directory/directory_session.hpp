#pragma once
// An open search object for one domain, bound as the caller.
#include <memory>
#include <string>

#include "fnk/directory/search_cursor.hpp"

namespace fnk::directory {

class DirectorySession {
 public:
  virtual ~DirectorySession() = default;
  // The naming context of the domain (DC=corp,DC=example,DC=com).
  virtual const std::string& NamingContext() const = 0;
  virtual std::unique_ptr<SearchCursor> Search(const SearchRequest& request) = 0;
};

}  // namespace fnk::directory
