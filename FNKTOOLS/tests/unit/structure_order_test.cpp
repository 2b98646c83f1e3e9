// The placement order of structure nodes: a table of cases, and the index
// against a plain reference of the rule on random trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "structure/node_order.hpp"
#include "structure/thread_records.hpp"
#include "order_reference.hpp"

namespace fnk::tools {
namespace {

// Without a GUID, the node's GUID is its DN in braces, so distinct DNs get distinct GUIDs. The
// parent GUID stays empty unless given.
DirectoryNode Make(const std::string& dn, const std::string& name, const std::string& guid = "",
                   const std::string& parent = "") {
  DirectoryNode node;
  node.distinguished_name = dn;
  node.name = name;
  node.object_guid = guid.empty() ? "{" + dn + "}" : guid;
  node.parent_guid = parent;
  return node;
}

std::vector<std::string> Dns(const std::vector<DirectoryNode>& nodes) {
  std::vector<std::string> dns;
  for (const DirectoryNode& n : nodes) dns.push_back(n.distinguished_name);
  return dns;
}

using testing::Reference;

// Each input is sorted with DirectoryNodeLess before ordering, in both the table and the random
// comparison.
std::vector<DirectoryNode> Sorted(std::vector<DirectoryNode> nodes) {
  std::sort(nodes.begin(), nodes.end(), DirectoryNodeLess());
  return nodes;
}

// Nodes are compared by DN and parent GUID, position by position. Every node of a must be marked
// placed, while b's flag is not checked.
bool Same(const std::vector<DirectoryNode>& a, const std::vector<DirectoryNode>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].distinguished_name != b[i].distinguished_name || a[i].parent_guid != b[i].parent_guid ||
        !a[i].placed) {
      return false;
    }
  }
  return true;
}

// Each case lists the input nodes, the expected output DNs and the DNs the trace reports as
// forced. Siblings follow name order regardless of case, and each is followed by its subtree.
// Nested containers below an OU are both placed directly under it, by name.
TEST(StructureOrder, TableOfCases) {
  struct Case {
    const char* what;
    std::vector<DirectoryNode> nodes;
    std::vector<std::string> order;
    std::vector<std::string> forced;
  };
  const std::string d = "DC=a,DC=b";
  const Case cases[] = {
      {"b and A below the domain: A first, each followed by its subtree",
       {Make(d, "a"), Make("OU=b," + d, "b"), Make("OU=A," + d, "A"), Make("OU=x,OU=b," + d, "x"),
        Make("OU=y,OU=A," + d, "y")},
       {d, "OU=A," + d, "OU=y,OU=A," + d, "OU=b," + d, "OU=x,OU=b," + d},
       {}},
      {"a container in a container in an OU is placed below the OU",
       {Make(d, "a"), Make("OU=Top," + d, "Top"), Make("CN=Outer,OU=Top," + d, "Outer"),
        Make("CN=Inner,CN=Outer,OU=Top," + d, "Inner")},
       {d, "OU=Top," + d, "CN=Inner,CN=Outer,OU=Top," + d, "CN=Outer,OU=Top," + d},
       {}},
      {"leftovers come last in name order and do not pull their children",
       {Make(d, "a"), Make("OU=Lost,CN=Hidden," + d, "Lost"), Make("OU=Kid,OU=Lost,CN=Hidden," + d, "Kid"),
        Make("OU=Z," + d, "Z")},
       {d, "OU=Z," + d, "OU=Kid,OU=Lost,CN=Hidden," + d, "OU=Lost,CN=Hidden," + d},
       {"OU=Kid,OU=Lost,CN=Hidden," + d, "OU=Lost,CN=Hidden," + d}},
      {"equal names are ordered by the lower-cased distinguished name",
       {Make(d, "a"), Make("OU=Same,OU=Q," + d, "Same"), Make("OU=Q," + d, "Q"), Make("OU=Same,OU=P," + d, "same"),
        Make("OU=P," + d, "P")},
       {d, "OU=P," + d, "OU=Same,OU=P," + d, "OU=Q," + d, "OU=Same,OU=Q," + d},
       {}},
      {"an escaped comma is part of the name for the parent key",
       {Make(d, "a"), Make("OU=Smith, John,OU=S," + d, "Smith, John"), Make("OU=S," + d, "S")},
       {d, "OU=S," + d, "OU=Smith, John,OU=S," + d},
       {}},
      {"no domain object: every node is a leftover",
       {Make("OU=S," + d, "S"), Make("CN=C," + d, "C")},
       {"CN=C," + d, "OU=S," + d},
       {"CN=C," + d, "OU=S," + d}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> forced;
    // The sink keeps lines that begin "Forced", dropping those six letters and the final
    // character.
    TraceSink sink = [&](const std::string& line) {
      if (line.compare(0, 6, "Forced") == 0) forced.push_back(line.substr(6, line.size() - 7));
    };
    std::vector<DirectoryNode> out = OrderStructureNodes(Sorted(c.nodes), sink);
    EXPECT_EQ(Dns(out), c.order) << c.what;
    EXPECT_EQ(forced, c.forced) << c.what;
  }
}

// Where parent_guid is empty, it is filled from the listed node whose DN is the parent. So Inner
// gets {O} although it is placed below Top.
TEST(StructureOrder, ParentGuidsComeFromTheListWhereTheAttributeLacks) {
  const std::string d = "DC=a,DC=b";
  std::vector<DirectoryNode> nodes = {Make(d, "a", "{D}"), Make("OU=Top," + d, "Top", "{T}"),
                                      Make("CN=Inner,CN=Outer,OU=Top," + d, "Inner", "{I}"),
                                      Make("CN=Outer,OU=Top," + d, "Outer", "{O}")};
  std::vector<DirectoryNode> out = OrderStructureNodes(Sorted(nodes));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].parent_guid, "");    // the domain has no parent
  EXPECT_EQ(out[1].parent_guid, "{D}");
  EXPECT_EQ(out[2].parent_guid, "{O}");  // its real parent, though placed below Top
  EXPECT_EQ(out[3].parent_guid, "{T}");
}

// The calls must follow this order: a record for thread 7, then BeginThreadTrace, then nodes. A
// node with an exactly repeated DN is stored once, while a DN differing only in case is kept.
// After RemoveThread, adding fails.
TEST(StructureOrder, ANodeSeenByTwoPassesIsListedOnce) {
  ThreadRecords records;
  ASSERT_TRUE(records.AddThreadRecord(nullptr, 7));
  ASSERT_TRUE(records.BeginThreadTrace(7, ""));
  EXPECT_TRUE(records.AddThreadNode(7, Make("OU=x,DC=a", "x")));
  EXPECT_TRUE(records.AddThreadNode(7, Make("OU=x,DC=a", "x")));
  EXPECT_TRUE(records.AddThreadNode(7, Make("OU=X,DC=a", "X")));  // the names compare exactly
  std::vector<DirectoryNode> nodes;
  ASSERT_TRUE(records.TakeSortedThreadNodes(7, nodes));
  EXPECT_EQ(nodes.size(), 2u);
  records.RemoveThread(7);
  EXPECT_FALSE(records.AddThreadNode(7, Make("OU=y,DC=a", "y")));
}

// Random trees over a few names and types, with missing parents, case
// variants and duplicates.
std::vector<DirectoryNode> RandomTree(std::mt19937& random) {
  static const char* names[] = {"a", "A", "b", "B", "c", "Users", "x y", "dc"};
  static const char* types[] = {"OU=", "CN=", "ou=", "DC=", "O="};
  std::uniform_int_distribution<int> count(0, 24), depth(0, 4), pick_name(0, 7), pick_type(0, 4), coin(0, 3);
  std::vector<DirectoryNode> nodes;
  // The tree may be empty (count 0). With depth 0, the node is itself a domain object.
  const int n = count(random);
  for (int i = 0; i < n; ++i) {
    std::string dn;
    for (int level = depth(random); level > 0; --level) {
      dn += std::string(types[pick_type(random)]) + names[pick_name(random)] + ",";
    }
    // One node in four sits under the root DC=b alone, so two roots are mixed. One in four gets a
    // parent GUID that names no node in the list.
    dn += coin(random) == 0 ? "DC=b" : "DC=a,DC=b";
    DirectoryNode node = Make(dn, names[pick_name(random)], "{" + std::to_string(i) + "}",
                              coin(random) == 0 ? "{p" + std::to_string(i) + "}" : "");
    bool listed = false;
    // A repeated DN is skipped, so each tree holds distinct DNs.
    for (const DirectoryNode& other : nodes) listed = listed || other.distinguished_name == dn;
    if (!listed) nodes.push_back(node);
  }
  return nodes;
}

// The fixed seed makes any failing tree number reproducible. Each of the 10000 trees must match
// the reference rule in order, in parent GUIDs and in every node being placed.
TEST(StructureOrder, TheIndexEqualsTheReferenceOnRandomTrees) {
  std::mt19937 random(20221208);
  for (int tree = 0; tree < 10000; ++tree) {
    std::vector<DirectoryNode> sorted = Sorted(RandomTree(random));
    std::vector<DirectoryNode> out = OrderStructureNodes(sorted);
    std::vector<DirectoryNode> expected = Reference(sorted);
    ASSERT_TRUE(Same(out, expected)) << "tree " << tree;
  }
}

}  // namespace
}  // namespace fnk::tools
