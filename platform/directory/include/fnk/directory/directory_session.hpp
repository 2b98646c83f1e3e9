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
  // The schema naming context; by default that of a forest whose root
  // domain is this one.
  virtual std::string SchemaContext() const { return "CN=Schema,CN=Configuration," + NamingContext(); }
  virtual std::unique_ptr<SearchCursor> Search(const SearchRequest& request) = 0;
};

}  // namespace fnk::directory
