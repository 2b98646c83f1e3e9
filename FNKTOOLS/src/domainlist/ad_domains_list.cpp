/*
 * Walks the directory's domain tree into flat rows, then fills in the flat names. GetDomainsList
 * gets the root domains from a DomainTreeBrowser. WalkDomainTree numbers the domains in pre-order
 * and records each parent's row number. A DcLocator is then tried on each row's DNS name, and only
 * rows whose controller is found get their stored flat name, with backslashes removed. rows_ and
 * known_flat_names_ grow in step, so position i of one matches position i of the other.
 */
#include "domainlist/ad_domains_list.hpp"

#include <cstdio>

#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "fnk/directory/domain_tree_browser.hpp"

namespace fnk::tools {
namespace {

constexpr unsigned kFailHResult = 0x80004005u;  // E_FAIL

std::string HResultLine(unsigned value) {
  char line[32];
  std::snprintf(line, sizeof line, "HResult - 0x%08x\n", value);
  return line;
}


}  // namespace

CGetADDominsList::CGetADDominsList(ToolsContext& context, ToolsContext& trace, directory::DcLocatorSettings locator)
    : context_(context), trace_(trace), locator_(std::move(locator)) {}

void CGetADDominsList::Trace(const std::string& line) {
  if (trace_.IsTraceEnabled()) WriteTrace(trace_, line);
}

void CGetADDominsList::NcNameToDottedName(const std::string& naming_context, std::string& dotted) {
  // The text between each "DC=" and the first "," after it, in one pass;
  // the first empty one ends the name.
  dotted.clear();
  // The appended comma lets the last component end like the others: "DC=a,DC=b" yields "a", then
  // "b", giving "a.b".
  const std::string text = naming_context + ",";
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find("DC=", from);
    if (at == std::string::npos) break;
    from = at + 3;
    const std::size_t comma = text.find(',', from);
    if (comma == std::string::npos || comma == from) break;
    if (!dotted.empty()) dotted += '.';
    dotted.append(text, from, comma - from);
  }
}

void CGetADDominsList::WalkDomainTree(const std::vector<directory::DomainDescription>& siblings,
                                      const DomainEntry& parent) {
  // A stack of sibling lists instead of recursion: a tree is as deep as the
  // server makes it.
  struct Level {
    const std::vector<directory::DomainDescription>* siblings;
    std::size_t next;
    std::int32_t parent_index;
  };
  std::vector<Level> stack{{&siblings, 0, parent.index}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.siblings->size()) {
      stack.pop_back();
      continue;
    }
    const directory::DomainDescription& d = (*level.siblings)[level.next++];
    DomainEntry row;
    // Row numbers are 1-based and follow push order, so rows_[i] has index i + 1. A child takes
    // its parent_index from the level that pushed it.
    row.index = static_cast<std::int32_t>(rows_.size() + 1);
    row.parent_index = level.parent_index;
    row.dns_name = d.name;
    row.naming_context = d.naming_context;
    NcNameToDottedName(row.naming_context, row.dotted_name);
    const std::int32_t index = row.index;
    rows_.push_back(std::move(row));
    known_flat_names_.push_back(d.flat_name);
    // The child list goes on the stack after its row, so the whole subtree is written before the
    // next sibling, which gives pre-order.
    if (!d.children.empty()) stack.push_back({&d.children, 0, index});
  }
}

bool CGetADDominsList::GetDomainsList() {
  Trace("CGetADDominsList::GetDomainsList()\n");
  Trace(HResultLine(0));
  directory::DomainTreeBrowser browser(context_.Directory());
  std::vector<directory::DomainDescription> roots;
  if (!browser.GetDomains(roots)) {
    Trace("Get Domains Error (" + std::to_string(browser.LastCode()) + ")\n");
    Trace(HResultLine(kFailHResult));
  } else {
    DomainEntry top;
    WalkDomainTree(roots, top);
  }
  // A failed browse leaves rows_ empty and so returns false, and so does a browse that succeeds
  // with no roots.
  if (rows_.empty()) return false;

  directory::DcLocator locator(context_.Directory(), locator_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Rows without a DNS name, or whose controller is not located, keep an empty flat name.
    if (rows_[i].dns_name.empty()) continue;
    if (!locator.Locate(rows_[i].dns_name)) continue;
    std::string flat;
    for (char c : known_flat_names_[i]) {
      if (c != '\\') flat += c;
    }
    rows_[i].flat_name = flat;
  }
  return true;
}

}  // namespace fnk::tools
