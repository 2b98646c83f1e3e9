#include "structure/node_order.hpp"

#include <unordered_map>

#include "domains/parent_guid.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::tools {
namespace {

// Upper-cased distinguished name -> position of its first node.
class NodeIndex {
 public:
  explicit NodeIndex(const std::vector<DirectoryNode>& list) : list_(list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      first_.emplace(platform::AsciiUpper(list[i].distinguished_name), i);
    }
  }

  std::string ParentGuid(const DirectoryNode& node, const TraceSink& trace) const {
    const std::string parent = GetParentDistinguishedName(node.distinguished_name);
    if (trace) {
      trace("Calc_parent_guid Start...\n");
      trace("Path parent - " + parent + "\n");
    }
    std::string guid;
    if (!parent.empty()) {
      auto it = first_.find(parent);
      if (it != first_.end()) guid = list_[it->second].object_guid;
    }
    if (trace) trace("Parent GUID - " + guid + "\n");
    return guid;
  }

 private:
  const std::vector<DirectoryNode>& list_;
  std::unordered_map<std::string, std::size_t> first_;
};

void Place(DirectoryNode& node, std::string key, std::vector<DirectoryNode>& out) {
  node.placement_key = std::move(key);
  node.placed = true;
  out.push_back(node);
}

}  // namespace

std::string_view ParentPlacementKey(std::string_view lower_dn) {
  for (std::string_view marker : {",ou=", ",cn=", ",dc="}) {
    std::size_t at = lower_dn.find(marker);
    if (at != std::string_view::npos) return lower_dn.substr(at + 1);
  }
  return lower_dn;
}

bool IsRootPlacementKey(std::string_view lower_dn) {
  return lower_dn.find("cn=") == std::string_view::npos && lower_dn.find("ou=") == std::string_view::npos;
}

std::string Calc_parent_guid(const std::vector<DirectoryNode>& list, const DirectoryNode& node,
                             const TraceSink& trace) {
  return NodeIndex(list).ParentGuid(node, trace);
}

std::vector<DirectoryNode> OrderStructureNodes(std::vector<DirectoryNode> nodes, const TraceSink& trace) {
  if (trace) {
    for (const DirectoryNode& node : nodes) trace("Source - " + node.distinguished_name + "|\n");
  }
  {
    NodeIndex index(nodes);
    for (DirectoryNode& node : nodes) {
      if (node.parent_guid.empty()) node.parent_guid = index.ParentGuid(node, trace);
    }
  }
  // Children by parent key, each bucket in the sorted order.
  std::vector<std::string> keys(nodes.size());
  std::unordered_map<std::string_view, std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < nodes.size(); ++i) keys[i] = platform::AsciiLower(nodes[i].distinguished_name);
  for (std::size_t i = 0; i < nodes.size(); ++i) children[ParentPlacementKey(keys[i])].push_back(i);

  std::vector<DirectoryNode> out;
  out.reserve(nodes.size());
  struct Frame {
    const std::vector<std::size_t>* bucket;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto place_below = [&](std::size_t parent) {
    auto it = children.find(keys[parent]);
    if (it != children.end()) stack.push_back({&it->second, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      while (frame.next < frame.bucket->size() && nodes[(*frame.bucket)[frame.next]].placed) ++frame.next;
      if (frame.next == frame.bucket->size()) {
        stack.pop_back();
        continue;
      }
      std::size_t child = (*frame.bucket)[frame.next++];
      Place(nodes[child], keys[child], out);
      auto below = children.find(keys[child]);
      if (below != children.end()) stack.push_back({&below->second, 0});
    }
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].placed || !IsRootPlacementKey(keys[i])) continue;
    Place(nodes[i], keys[i], out);
    place_below(i);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].placed) continue;
    Place(nodes[i], keys[i], out);
    if (trace) trace("Forced" + nodes[i].distinguished_name + "\n");
  }
  NodeIndex index(out);
  for (DirectoryNode& node : out) {
    if (node.parent_guid.empty()) node.parent_guid = index.ParentGuid(node, trace);
  }
  return out;
}

}  // namespace fnk::tools
