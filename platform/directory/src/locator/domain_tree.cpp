/*
 * Builds the forest of domain descriptions from crossRef partition rows and trust rows. Each
 * partition is linked to the row its trust_parent DN names, compared case-insensitively. Every row
 * in a cycle becomes a root. The trees are put together bottom-up without recursion, and the roots
 * are sorted with the forest root first. External trusts are added after them as roots with no
 * children. Two helpers convert between dotted DNS names and DC= naming contexts.
 */
#include "fnk/directory/domain_tree.hpp"

#include <algorithm>
#include <map>

#include "fnk/directory/filter_escape.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

bool ByName(const DomainDescription& a, const DomainDescription& b) {
  const std::string la = AsciiLower(a.name), lb = AsciiLower(b.name);
  // Names are ordered case-insensitively and ties are broken by exact bytes, so "Corp" sorts
  // before "corp" and the order does not depend on the input.
  return la != lb ? la < lb : a.name < b.name;
}

DomainDescription Describe(const PartitionRow& row) {
  DomainDescription d;
  d.name = row.dns_root;
  d.naming_context = row.naming_context;
  d.flat_name = row.netbios_name;
  return d;
}

}  // namespace

DomainDescription::~DomainDescription() {
  // Subtrees are taken apart one level at a time, so that no destructor
  // below this one has children left to free.
  std::vector<DomainDescription> pending = std::move(children);
  while (!pending.empty()) {
    DomainDescription last = std::move(pending.back());
    pending.pop_back();
    // Grandchildren are moved out before last is destroyed, so its own destructor finds no
    // children.
    for (DomainDescription& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

std::vector<DomainDescription> BuildDomainTree(const std::vector<PartitionRow>& partitions,
                                               const std::string& forest_root_nc,
                                               const std::vector<TrustRow>& trusts) {
  const std::size_t n = partitions.size();
  std::map<std::string, std::size_t> by_dn;
  // emplace keeps the first row among DNs that differ only in case; a later duplicate is never
  // anyone's parent.
  for (std::size_t i = 0; i < n; ++i) by_dn.emplace(AsciiLower(partitions[i].dn), i);

  constexpr std::size_t kRoot = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(n, kRoot);
  for (std::size_t i = 0; i < n; ++i) {
    auto it = by_dn.find(AsciiLower(partitions[i].trust_parent));
    // A row whose parent is unknown, empty or itself stays a root.
    if (!partitions[i].trust_parent.empty() && it != by_dn.end() && it->second != i) parent[i] = it->second;
  }
  // A row whose chain of parents comes back to it is in a loop: a root.
  // Each chain is followed once, up to a row already seen.
  enum : unsigned char { kUnseen, kOnPath, kSeen };
  std::vector<unsigned char> state(n, kUnseen);
  std::vector<std::size_t> path;
  std::vector<std::size_t> in_loop;
  for (std::size_t i = 0; i < n; ++i) {
    path.clear();
    std::size_t p = i;
    // The walk stops at a root, at a row on this path, or at a row that an earlier walk finished.
    // Example: with parents 0→1→2→0, the walk from 0 builds the path [0,1,2] and stops at 0, which
    // is still on the path.
    while (p != kRoot && state[p] == kUnseen) {
      state[p] = kOnPath;
      path.push_back(p);
      p = parent[p];
    }
    if (p != kRoot && state[p] == kOnPath) {  // the path ran into itself: p starts the loop
      // Only the cycle is taken, from the end of the path back to p. Example: with 3→0→1→0 the
      // path is [3,0,1] and p is 0, so in_loop gets 1 and 0, and 3 stays a child of 0.
      for (std::size_t k = path.size(); k-- > 0;) {
        in_loop.push_back(path[k]);
        if (path[k] == p) break;
      }
    }
    for (std::size_t row : path) state[row] = kSeen;
  }
  // Parent links are cut only after all walks are done, so no walk sees a half-broken cycle.
  for (std::size_t i : in_loop) parent[i] = kRoot;

  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i) (parent[i] == kRoot ? roots : children[parent[i]]).push_back(i);

  // Built from the leaves up, so that no recursion follows a long chain.
  std::vector<std::size_t> order;  // parents before children
  order.reserve(n);
  for (std::size_t r : roots) order.push_back(r);
  // Breadth-first: order grows while it is being read, and each parent comes before its children.
  for (std::size_t k = 0; k < order.size(); ++k) {
    for (std::size_t c : children[order[k]]) order.push_back(c);
  }
  std::vector<DomainDescription> built(n);
  // In reverse order every child is built before its parent, and each built[c] is moved only once,
  // because each row has one parent.
  for (std::size_t k = order.size(); k-- > 0;) {
    const std::size_t i = order[k];
    DomainDescription d = Describe(partitions[i]);
    for (std::size_t c : children[i]) d.children.push_back(std::move(built[c]));
    std::sort(d.children.begin(), d.children.end(), ByName);
    built[i] = std::move(d);
  }

  std::vector<DomainDescription> forest;
  for (std::size_t r : roots) forest.push_back(std::move(built[r]));
  // The root whose naming context equals forest_root_nc, ignoring case, goes first; if none
  // matches, plain name order applies.
  std::sort(forest.begin(), forest.end(), [&](const DomainDescription& a, const DomainDescription& b) {
    const bool ra = AsciiLower(a.naming_context) == AsciiLower(forest_root_nc);
    const bool rb = AsciiLower(b.naming_context) == AsciiLower(forest_root_nc);
    if (ra != rb) return ra;
    return ByName(a, b);
  });

  // Trusts are not checked against the partitions, so a partner that is also a partition appears
  // twice.
  std::vector<DomainDescription> external;
  for (const TrustRow& t : trusts) {
    DomainDescription d;
    d.name = t.partner;
    d.naming_context = NamingContextFromDnsName(t.partner);
    d.flat_name = t.flat_name;
    external.push_back(std::move(d));
  }
  std::sort(external.begin(), external.end(), ByName);
  for (DomainDescription& d : external) forest.push_back(std::move(d));
  return forest;
}

std::string NamingContextFromDnsName(const std::string& dns_name) {
  std::string nc;
  std::size_t start = 0;
  // Using <= lets the label after the last dot be handled, and empty labels are skipped: "a..b."
  // becomes "DC=a,DC=b".
  while (start <= dns_name.size()) {
    std::size_t dot = dns_name.find('.', start);
    if (dot == std::string::npos) dot = dns_name.size();
    if (dot > start) {
      if (!nc.empty()) nc += ',';
      nc += "DC=" + dns_name.substr(start, dot - start);
    }
    start = dot + 1;
  }
  return nc;
}

std::string DnsNameFromNamingContext(const std::string& naming_context) {
  std::string dotted;
  for (const std::string& part : SplitDn(naming_context)) {
    if (part.size() > 3 && AsciiLower(part.substr(0, 3)) == "dc=") {
      if (!dotted.empty()) dotted += '.';
      dotted += part.substr(3);
    }
  }
  return dotted;
}

}  // namespace fnk::directory
