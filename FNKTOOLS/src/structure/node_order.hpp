#pragma once
// The output order of a structure scan: a depth-first pre-order in which
// the children of each node follow it in name order, found through an index
// of parent keys; nodes whose parent is not listed come last ("Forced").
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "structure/directory_node.hpp"

namespace fnk::tools {

using TraceSink = std::function<void(const std::string&)>;

// The object GUID of the first node of the list whose upper-cased name is
// the node's parent name; empty when there is none.
std::string Calc_parent_guid(const std::vector<DirectoryNode>& list, const DirectoryNode& node,
                             const TraceSink& trace = nullptr);

// Orders nodes already sorted by DirectoryNodeLess; every node comes out
// once, placed, with its parent GUID filled where the list knows it. The
// nodes are moved, never copied, and no copy of a name is made.
std::vector<DirectoryNode> OrderStructureNodes(std::vector<DirectoryNode> sorted, const TraceSink& trace = nullptr);

}  // namespace fnk::tools
