#pragma once
// One walk of the domain tree: the rows in pre-order (each domain directly
// followed by its whole subtree), each with the flat name of its domain
// when a domain controller of it is found.
#include <vector>

#include "domainlist/domain_entry.hpp"
#include "fnk/directory/dc_locator.hpp"
#include "fnk/directory/domain_tree.hpp"

namespace fnk::tools {

class ToolsContext;

class CGetADDominsList {
 public:
  // Reads through `context`'s directory; traces to `trace` when it traces.
  CGetADDominsList(ToolsContext& context, ToolsContext& trace, directory::DcLocatorSettings locator);

  // True when the walk produced at least one row.
  bool GetDomainsList();
  const std::vector<DomainEntry>& Rows() const { return rows_; }

  // Appends the rows of a chain of siblings and, depth first, their children.
  void WalkDomainTree(const std::vector<directory::DomainDescription>& siblings, const DomainEntry& parent);
  // DC=corp,DC=example,DC=com -> corp.example.com
  static void NcNameToDottedName(const std::string& naming_context, std::string& dotted);

 private:
  void Trace(const std::string& line);

  ToolsContext& context_;
  ToolsContext& trace_;
  directory::DcLocatorSettings locator_;
  std::vector<DomainEntry> rows_;
  std::vector<std::string> known_flat_names_;  // per row, as the directory keeps them
};

}  // namespace fnk::tools
