// The domain tree builder on any rows: each line "P|dn|dns|parent dn" (a
// crossRef) or "T|partner|flat" (a trust). Every row comes out once, each
// domain after its parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fnk/directory/domain_tree.hpp"
#include "fnk/directory/domain_tree_browser.hpp"

namespace {

// Yields one more part than there are separators, and empty parts are kept: "T|a|" gives
// {"T","a",""} and "" gives {""}. Because of this, f[0] always exists for any line.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Adds one for d and for each domain below it.
void Count(const fnk::directory::DomainDescription& d, std::size_t& n) {
  ++n;
  for (const auto& c : d.children) Count(c, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnk::directory;
  std::vector<PartitionRow> partitions;
  std::vector<TrustRow> trusts;
  for (const std::string& line : Split(std::string(reinterpret_cast<const char*>(data), size), '\n')) {
    auto f = Split(line, '|');
    // f[1] becomes dn, f[2] becomes dnsRoot and f[3] becomes trustParent. Fields after these are
    // ignored, and the naming context and NetBIOS name stay empty.
    if (f[0] == "P" && f.size() >= 4) partitions.push_back({f[1], f[2], "", "", f[3]});
    if (f[0] == "T" && f.size() >= 3) trusts.push_back({f[1], f[2]});
  }
  const std::string root = partitions.empty() ? std::string() : partitions[0].naming_context;
  const auto roots = BuildDomainTree(partitions, root, trusts);
  std::size_t n = 0;
  for (const auto& r : roots) Count(r, n);
  const auto flat = Flatten(roots);
  // Each input row must come out as exactly one node of the tree, and Flatten must list each node
  // once.
  if (n != partitions.size() + trusts.size() || flat.size() != n) std::abort();
  std::map<const DomainDescription*, std::size_t> position;
  // Positions are keyed by node address. position.at throws for a child that Flatten left out, and
  // any child listed at or before its parent aborts the run.
  for (std::size_t i = 0; i < flat.size(); ++i) position[flat[i]] = i;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    for (const auto& c : flat[i]->children) {
      if (position.at(&c) <= i) std::abort();
    }
  }
  return 0;
}
