#pragma once
// One listed directory object of a structure scan, copied by value, and the
// order in which a scan's nodes are sorted.
#include <string>

#include "fnk/platform/ascii.hpp"

namespace fnk::tools {

struct DirectoryNode {
  std::string distinguished_name;  // boundary code page, cleaned ("\," -> ",")
  std::string object_guid;         // "{...}" texts, several values joined
  std::string parent_guid;
  std::string name;
  std::string when_changed;        // "YYYYMMDDhhmmss", local time
  std::string placement_key;       // lower-cased distinguished name, set when placed
  bool placed = false;

  void Reset() { *this = DirectoryNode(); }
};

// Names compared lower-cased (A-Z only) as unsigned bytes; equal names by
// the lower-cased distinguished name, then by the name itself, so the order
// does not depend on the sort.
struct DirectoryNodeLess {
  bool operator()(const DirectoryNode& a, const DirectoryNode& b) const {
    if (int c = platform::AsciiLower(a.name).compare(platform::AsciiLower(b.name))) return c < 0;
    if (int c = platform::AsciiLower(a.distinguished_name).compare(platform::AsciiLower(b.distinguished_name))) {
      return c < 0;
    }
    return a.distinguished_name < b.distinguished_name;
  }
};

}  // namespace fnk::tools
