#pragma once
// The records of the network-resource INI file as a host reads them with the
// profile functions, in index order up to the first missing name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fnk/platform/profile.hpp"

namespace fnk::sa::testing {

struct Node {
  std::string name, type, parent, comment;
  bool operator==(const Node& o) const {
    return name == o.name && type == o.type && parent == o.parent && comment == o.comment;
  }
  bool operator<(const Node& o) const {
    return std::tie(name, type, parent, comment) < std::tie(o.name, o.type, o.parent, o.comment);
  }
};

inline std::ostream& operator<<(std::ostream& out, const Node& n) {
  return out << "{" << n.name << "|" << n.type << "|" << n.parent << "|" << n.comment << "}";
}

// Also checks that "ArrayCounter" names the last record.
inline std::vector<Node> ReadNodes(const std::string& path) {
  platform::ProfileFile file;
  EXPECT_TRUE(file.Load(path));
  std::vector<Node> nodes;
  for (int i = 0;; ++i) {
    const std::string k = std::to_string(i);
    std::string name;
    if (!file.Find("NETWORK", k + "NODENAME", name) || name.empty()) break;
    nodes.push_back(Node{name, file.Get("NETWORK", k + "NODETYPE"), file.Get("NETWORK", k + "PARENT"),
                         file.Get("NETWORK", k + "COMMENT")});
  }
  EXPECT_EQ(file.Get("NETWORK", "ArrayCounter", "missing"), std::to_string(static_cast<int>(nodes.size()) - 1));
  return nodes;
}

}  // namespace fnk::sa::testing
