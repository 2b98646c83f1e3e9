#include "structure/node_order.hpp"

#include <unordered_map>

#include "domains/parent_guid.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::tools {
namespace {

// Names as views of the nodes' own texts, hashed and compared with A-Z
// lower-cased: no lower- or upper-cased copy of any name is made.
struct LowerCasedHash {
  std::size_t operator()(std::string_view text) const {
    std::size_t hash = 1469598103934665603ull;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(platform::AsciiLower(c))) * 1099511628211ull;
    return hash;
  }
};
struct LowerCasedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && CompareLowerCased(a, b) == 0;
  }
};
template <class Value>
using LowerCasedMap = std::unordered_map<std::string_view, Value, LowerCasedHash, LowerCasedEqual>;

// The first position of text in name (A-Z lower-cased alike); npos if none.
std::size_t FindLowerCased(std::string_view name, std::string_view text) {
  if (text.size() > name.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + text.size() <= name.size(); ++at) {
    if (CompareLowerCased(name.substr(at, text.size()), text) == 0) return at;
  }
  return std::string_view::npos;
}

// Distinguished name (A-Z in either case) -> position of its first node.
class NodeIndex {
 public:
  explicit NodeIndex(const std::vector<DirectoryNode>& list) : list_(list) {
    for (std::size_t i = 0; i < list.size(); ++i) first_.emplace(list[i].distinguished_name, i);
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
  LowerCasedMap<std::size_t> first_;
};

// The placement key of a node's parent, as a view of its distinguished
// name: the text behind the first ",ou=", else the first ",cn=", else the
// first ",dc="; the name itself when it holds none.
std::string_view ParentKeyOf(std::string_view dn) {
  for (std::string_view marker : {",ou=", ",cn=", ",dc="}) {
    std::size_t at = FindLowerCased(dn, marker);
    if (at != std::string_view::npos) return dn.substr(at + 1);
  }
  return dn;
}

// A root holds neither "cn=" nor "ou=" anywhere.
bool IsRoot(std::string_view dn) {
  return FindLowerCased(dn, "cn=") == std::string_view::npos && FindLowerCased(dn, "ou=") == std::string_view::npos;
}

}  // namespace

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
  // The order as positions first: the nodes move once, at the end.
  std::vector<std::size_t> order;
  order.reserve(nodes.size());
  {
    // Children by parent key, each bucket in the sorted order.
    LowerCasedMap<std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < nodes.size(); ++i) children[ParentKeyOf(nodes[i].distinguished_name)].push_back(i);
    auto place = [&](std::size_t i) {
      nodes[i].placed = true;
      order.push_back(i);
    };
    struct Frame {
      const std::vector<std::size_t>* bucket;
      std::size_t next;
    };
    std::vector<Frame> stack;
    auto place_below = [&](std::size_t parent) {
      auto it = children.find(nodes[parent].distinguished_name);
      if (it != children.end()) stack.push_back({&it->second, 0});
      while (!stack.empty()) {
        Frame& frame = stack.back();
        while (frame.next < frame.bucket->size() && nodes[(*frame.bucket)[frame.next]].placed) ++frame.next;
        if (frame.next == frame.bucket->size()) {
          stack.pop_back();
          continue;
        }
        std::size_t child = (*frame.bucket)[frame.next++];
        place(child);
        auto below = children.find(nodes[child].distinguished_name);
        if (below != children.end()) stack.push_back({&below->second, 0});
      }
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].placed || !IsRoot(nodes[i].distinguished_name)) continue;
      place(i);
      place_below(i);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].placed) continue;
      place(i);
      if (trace) trace("Forced" + nodes[i].distinguished_name + "\n");
    }
  }
  std::vector<DirectoryNode> out;
  out.reserve(nodes.size());
  for (std::size_t i : order) out.push_back(std::move(nodes[i]));
  nodes.clear();
  nodes.shrink_to_fit();
  NodeIndex index(out);
  for (DirectoryNode& node : out) {
    if (node.parent_guid.empty()) node.parent_guid = index.ParentGuid(node, trace);
  }
  return out;
}

}  // namespace fnk::tools
