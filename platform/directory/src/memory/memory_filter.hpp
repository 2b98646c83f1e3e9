#pragma once
// The small part of RFC 4515 that the in-memory directory evaluates:
// "&", "|", "!", equality and presence; names and values compare ASCII
// case-insensitively (octet values exactly), "\xx" escapes are decoded.
#include <string_view>

#include "fnk/directory/entry.hpp"

namespace fnk::directory {

class MemoryFilter {
 public:
  // False for a filter it cannot read; *matches is then false.
  static bool Matches(std::string_view filter, const Entry& entry, bool* matches);
};

}  // namespace fnk::directory
