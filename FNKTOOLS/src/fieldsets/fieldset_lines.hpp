#pragma once
// Lines made of the configured field sets: users by SID (TAB-separated),
// computers below a node ("{{field}}" each).
#include <string>

namespace fnk::tools {

class ToolsContext;
class FieldSet;

// Texts in the boundary code page; answers "{{23}}", the output-file failure
// text or "{{status}}{{path}}{{count}}".
std::string GetParametersForADUsersListWorker_fset(ToolsContext& context, FieldSet& users,
                                                   const std::string& domain_text, const std::string& sid_list,
                                                   int header_flag);
std::string GetADObjectsListForNode_fset(ToolsContext& context, FieldSet& computers, const std::string& domain_text,
                                         const std::string& node, int disabled_flag);

// The text of field `index` of the set from its columns' values; with
// tracing on, the users set traces each column it puts in.
std::string FieldText(const FieldSet& set, std::size_t index, ToolsContext* trace = nullptr);

}  // namespace fnk::tools
