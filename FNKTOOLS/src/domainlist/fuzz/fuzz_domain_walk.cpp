// The domain tree and its walk on any set of crossRefs: the first two bytes
// give the number of domains (up to the most a tree is built of), then two
// bytes per domain choose its trustParent (another domain, none, or one that
// does not exist); where the bytes run out each domain is below the one
// before, so short inputs make long chains, and others make loops. Every
// domain becomes one row, in pre-order, each below its parent's row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/tools_context.hpp"
#include "domainlist/ad_domains_list.hpp"
#include "fnk/directory/domain_tree.hpp"
#include "fnk/directory/memory_directory.hpp"

namespace {

using fnk::directory::kMaxDomains;

std::string Name(std::size_t i) { return "CN=D" + std::to_string(i); }

// The row's domain number, from "d<number>.test".
std::size_t Number(const std::string& dns) { return std::strtoul(dns.c_str() + 1, nullptr, 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnk::directory;
  if (size < 2) return 0;
  const std::size_t n = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (kMaxDomains + 1);
  std::vector<std::size_t> parent(n);  // n: none; n + 1: a name that is no domain
  std::vector<PartitionRow> rows;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 2 + 2 * i;
    parent[i] = at + 1 < size ? (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) % (n + 2)
                : i == 0      ? n
                              : i - 1;
    const std::string dns = "d" + std::to_string(i) + ".test";
    const std::string up = parent[i] < n ? Name(parent[i]) : parent[i] == n ? "" : "CN=Nowhere";
    rows.push_back({Name(i), dns, NamingContextFromDnsName(dns), "", up});
  }
  const std::vector<DomainDescription> roots = BuildDomainTree(rows, rows.empty() ? "" : rows[0].naming_context, {});

  static fnk::tools::ToolsContext context(std::make_unique<MemoryDirectory>(), fnk::platform::CodePage::Utf8);
  fnk::tools::CGetADDominsList walk(context, context, DcLocatorSettings());
  fnk::tools::DomainEntry top;
  walk.WalkDomainTree(roots, top);
  const auto& out = walk.Rows();
  if (out.size() != n) std::abort();

  std::unordered_set<std::size_t> seen;
  std::vector<std::int32_t> ancestors;  // the open rows above the current one
  for (std::size_t k = 0; k < out.size(); ++k) {
    const fnk::tools::DomainEntry& row = out[k];
    if (row.index != static_cast<std::int32_t>(k + 1)) std::abort();
    const std::size_t i = Number(row.dns_name);
    if (i >= n || !seen.insert(i).second) std::abort();
    // Pre-order: the parent is the nearest open row of that index.
    while (!ancestors.empty() && ancestors.back() != row.parent_index) ancestors.pop_back();
    if (row.parent_index != -1 && ancestors.empty()) std::abort();
    ancestors.push_back(row.index);
    if (row.parent_index != -1) {
      // A child row sits below the domain its trustParent names.
      if (parent[i] >= n || Number(out[row.parent_index - 1].dns_name) != parent[i]) std::abort();
    } else if (parent[i] < n && parent[i] != i && n <= 2000) {
      // A root with a parent that exists is on a loop of trustParents.
      std::size_t p = parent[i];
      for (std::size_t steps = 0; p < n && p != i && steps < n; ++steps) p = parent[p];
      if (p != i) std::abort();
    }
  }
  return 0;
}
