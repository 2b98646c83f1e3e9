/*
 * Reference fills missing parent GUIDs from each DN. It then takes the roots (DNs with no "cn=" or
 * "ou=") in input order, each followed depth-first by its descendants through ReferencePlace.
 * Unplaced nodes are appended after that. Placement keys are lower-cased DNs, and
 * ReferenceParentKey maps a key to its parent's key.
 */
#pragma once
// A plain reference of the placement rule for the tests: each node's
// children found by walking the whole list, parent GUIDs by a walk too.
#include <string>
#include <vector>

#include "structure/directory_node.hpp"

namespace fnk::tools::testing {

// Tries the markers in the fixed order ou, cn, dc, and cuts after the first place the first
// present one occurs. "cn=x,ou=a,dc=t" gives "ou=a,dc=t"; with no marker, the key itself is
// returned.
inline std::string ReferenceParentKey(const std::string& k) {
  const char* markers[] = {",ou=", ",cn=", ",dc="};
  for (const char* m : markers) {
    std::size_t at = k.find(m);
    if (at != std::string::npos) return k.substr(at + 1);
  }
  return k;
}

// ASCII only; other bytes pass unchanged, as in Upper.
inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// Walks each '='. The text between the last preceding comma and that '=' is the attribute type,
// and the first DC, CN or OU found this way starts the parent DN. In "CN=SMITH\, JOHN,OU=A", the
// escaped comma is passed over because OU follows the later comma. Gives an empty string when no
// node in the list has that DN.
inline std::string ReferenceParentGuid(const std::vector<DirectoryNode>& list, const DirectoryNode& node) {
  std::string dn = Upper(node.distinguished_name), parent;
  for (std::size_t eq = dn.find('='); eq != std::string::npos; eq = dn.find('=', eq + 1)) {
    std::string prefix = dn.substr(0, eq);
    std::size_t comma = prefix.rfind(',');
    if (comma == std::string::npos || comma == 0) {
      // A DN that starts with DC= has no parent.
      if (prefix == "DC") break;
      continue;
    }
    std::string type = prefix.substr(comma + 1);
    if (type == "DC" || type == "CN" || type == "OU") {
      parent = dn.substr(comma + 1);
      break;
    }
  }
  if (parent.empty()) return {};
  for (const DirectoryNode& n : list) {
    if (Upper(n.distinguished_name) == parent) return n.object_guid;
  }
  return {};
}

// The placed flag is set before recursing, so each node is placed at most once, and a cycle of
// keys cannot loop. Recursion depth equals tree depth.
inline void ReferencePlace(std::vector<DirectoryNode>& n, std::vector<DirectoryNode>& out, const std::string& key) {
  for (DirectoryNode& node : n) {
    if (node.placed) continue;
    std::string k = Lower(node.distinguished_name);
    if (ReferenceParentKey(k) != key) continue;
    node.placed = true;
    node.placement_key = k;
    out.push_back(node);
    ReferencePlace(n, out, k);
  }
}

// Roots, then each node's children, then the leftovers.
inline std::vector<DirectoryNode> Reference(std::vector<DirectoryNode> n) {
  for (DirectoryNode& node : n) {
    if (node.parent_guid.empty()) node.parent_guid = ReferenceParentGuid(n, node);
  }
  std::vector<DirectoryNode> out;
  for (DirectoryNode& node : n) {
    std::string k = Lower(node.distinguished_name);
    // The substring test looks anywhere in the DN, so a root has neither "cn=" nor "ou=" at all.
    if (node.placed || k.find("cn=") != std::string::npos || k.find("ou=") != std::string::npos) continue;
    node.placed = true;
    node.placement_key = k;
    out.push_back(node);
    ReferencePlace(n, out, k);
  }
  // Leftovers are nodes whose parent key matches no placed node; they keep input order.
  for (DirectoryNode& node : n) {
    if (node.placed) continue;
    node.placed = true;
    node.placement_key = Lower(node.distinguished_name);
    out.push_back(node);
  }
  // Nodes whose GUID is still empty get one more lookup against a snapshot of the output.
  std::vector<DirectoryNode> copy = out;
  for (DirectoryNode& node : out) {
    if (node.parent_guid.empty()) node.parent_guid = ReferenceParentGuid(copy, node);
  }
  return out;
}

}  // namespace fnk::tools::testing
