#pragma once
// The schema attributes of the classes user and computer, and whether this
// computer belongs to a domain.
#include <string>
#include <vector>

namespace fnk::tools {

class DefaultDomain;
class ToolsContext;

struct FieldListEntry {
  int kind = 0;  // 1 user, 2 computer
  std::string name;
  std::string upper_name;
};

// The domain's short name is known (FNKTOOLS_NETBIOS_DOMAIN, else the
// crossRef of the default domain).
bool IsADSystemInfoAvailable(DefaultDomain& domain);

// Reads the list (user mandatory, user optional, computer mandatory,
// computer optional) through the default domain's one search object;
// without in_memory also writes "{{name}}{{USER}}" lines to a new result
// file. Answers the result text.
std::string Get_user_computer_attributes_list(ToolsContext& context, DefaultDomain& domain, bool in_memory,
                                              std::vector<FieldListEntry>& list);

}  // namespace fnk::tools
