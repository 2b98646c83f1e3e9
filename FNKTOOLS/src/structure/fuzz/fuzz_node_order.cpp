// The placement order on any node set: one distinguished name and one name
// per line pair; every node comes out once, placed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "structure/node_order.hpp"

// Each input line is "dn|name". A line without '|' is used as both the distinguished name and the
// name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<fnk::tools::DirectoryNode> nodes;
  std::set<std::string> listed;
  std::size_t start = 0;
  // "<=" lets an empty last line after a final newline become a node with an empty name. The cap
  // of 2000 bounds the run time.
  while (start <= text.size() && nodes.size() < 2000) {
    std::size_t end = text.find('\n', start);
    std::string dn = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t bar = dn.find('|');
    fnk::tools::DirectoryNode node;
    node.distinguished_name = dn.substr(0, bar);
    node.name = bar == std::string::npos ? dn : dn.substr(bar + 1);
    // The index makes every object GUID distinct.
    node.object_guid = "{" + std::to_string(nodes.size()) + "}";
    // Exact duplicate names are dropped, since the order check below expects each one only once.
    if (listed.insert(node.distinguished_name).second) nodes.push_back(node);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // OrderStructureNodes needs its input in DirectoryNodeLess order.
  std::sort(nodes.begin(), nodes.end(), fnk::tools::DirectoryNodeLess());
  std::vector<fnk::tools::DirectoryNode> out = fnk::tools::OrderStructureNodes(nodes);
  // Any lost or duplicated node, or one left unplaced, aborts the run as a failure.
  if (out.size() != nodes.size()) std::abort();
  std::set<std::string> seen;
  for (const auto& node : out) {
    if (!node.placed || !seen.insert(node.distinguished_name).second) std::abort();
  }
  return 0;
}
