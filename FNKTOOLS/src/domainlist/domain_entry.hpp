#pragma once
// One row of the domain list, and one row of the domain cache.
#include <cstdint>
#include <string>

namespace fnk::tools {

struct DomainEntry {
  std::int32_t index = -1;         // 1-based position in walk order
  std::int32_t parent_index = -1;  // the parent's row; -1 at the top of a tree
  std::string dns_name;            // UTF-8
  std::string naming_context;      // DC=...
  std::string flat_name;           // NetBIOS name; empty when no controller was found
  std::string dotted_name;         // the naming context in dotted form

  void Reset() { *this = DomainEntry(); }
};

// Upper-case DNS name and flat name, in the boundary code page.
struct StringPair {
  std::string dns_name;
  std::string flat_name;
};

}  // namespace fnk::tools
