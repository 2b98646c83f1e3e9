#pragma once
// A search object of the in-memory directory over one of its domains.
#include <memory>

#include "fnk/directory/memory_directory.hpp"

namespace fnk::directory {

class MemorySession : public DirectorySession {
 public:
  MemorySession(MemoryDirectory& owner, const MemoryDirectory::Domain& domain) : owner_(owner), domain_(domain) {}

  const std::string& NamingContext() const override { return domain_.naming_context; }

  std::unique_ptr<SearchCursor> Search(const SearchRequest& request) override;

 private:
  MemoryDirectory& owner_;
  const MemoryDirectory::Domain& domain_;
};

}  // namespace fnk::directory
