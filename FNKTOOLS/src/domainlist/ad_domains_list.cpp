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

// The text between the n-th "DC=" (1-based) and the first "," after it;
// empty when there is no such occurrence.
std::string NthDcValue(const std::string& text, int n) {
  std::size_t at = std::string::npos, from = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find("DC=", from);
    if (at == std::string::npos) return {};
    from = at + 3;
  }
  const std::size_t comma = text.find(',', from);
  return comma == std::string::npos ? std::string() : text.substr(from, comma - from);
}

}  // namespace

CGetADDominsList::CGetADDominsList(ToolsContext& context, ToolsContext& trace, directory::DcLocatorSettings locator)
    : context_(context), trace_(trace), locator_(std::move(locator)) {}

void CGetADDominsList::Trace(const std::string& line) {
  if (trace_.IsTraceEnabled()) WriteTrace(trace_, line);
}

void CGetADDominsList::NcNameToDottedName(const std::string& naming_context, std::string& dotted) {
  dotted.clear();
  const std::string text = naming_context + ",";
  for (int n = 1;; ++n) {
    const std::string value = NthDcValue(text, n);
    if (value.empty()) break;
    if (n > 1) dotted += '.';
    dotted += value;
  }
}

void CGetADDominsList::WalkDomainTree(const std::vector<directory::DomainDescription>& siblings,
                                      const DomainEntry& parent) {
  for (const directory::DomainDescription& d : siblings) {
    DomainEntry row;
    row.index = static_cast<std::int32_t>(rows_.size() + 1);
    row.parent_index = parent.index;
    row.dns_name = d.name;
    row.naming_context = d.naming_context;
    NcNameToDottedName(row.naming_context, row.dotted_name);
    rows_.push_back(row);
    known_flat_names_.push_back(d.flat_name);
    if (!d.children.empty()) WalkDomainTree(d.children, row);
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
  if (rows_.empty()) return false;

  directory::DcLocator locator(context_.Directory(), locator_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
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
