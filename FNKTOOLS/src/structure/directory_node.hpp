#pragma once
// One listed directory object of a structure scan, copied by value, and the
// order in which a scan's nodes are sorted.
#include <cstddef>
#include <string>
#include <string_view>

#include "fnk/platform/ascii.hpp"

namespace fnk::tools {

struct DirectoryNode {
  std::string distinguished_name;  // boundary code page, cleaned ("\," -> ",")
  std::string object_guid;         // "{...}" texts, several values joined
  std::string parent_guid;
  std::string name;
  std::string when_changed;        // "YYYYMMDDhhmmss", local time
  bool placed = false;             // set when placed; its placement key is the lower-cased name

  void Reset() { *this = DirectoryNode(); }
};

// a and b compared with A-Z lower-cased, as unsigned bytes (shorter prefix
// first): the order of the lower-cased copies, without making them.
inline int CompareLowerCased(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(platform::AsciiLower(a[i]));
    const unsigned char y = static_cast<unsigned char>(platform::AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Names compared lower-cased (A-Z only) as unsigned bytes; equal names by
// the lower-cased distinguished name, then by the name itself, so the order
// does not depend on the sort.
struct DirectoryNodeLess {
  bool operator()(const DirectoryNode& a, const DirectoryNode& b) const {
    if (int c = CompareLowerCased(a.name, b.name)) return c < 0;
    if (int c = CompareLowerCased(a.distinguished_name, b.distinguished_name)) return c < 0;
    return a.distinguished_name < b.distinguished_name;
  }
};

}  // namespace fnk::tools
