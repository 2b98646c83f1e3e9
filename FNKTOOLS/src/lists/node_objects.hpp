#pragma once
// User or computer accounts below one node of a domain, one line each, into
// the result file of the call.
#include <string>

#include "fnk/directory/directory_session.hpp"

namespace fnk::tools {

class ToolsContext;

enum ObjectKind { kUsers = 0, kComputers = 1 };

// Texts in the boundary code page; answers the result text of the call.
std::string GetADObjectsListForNode(ToolsContext& context, const std::string& domain_text, const std::string& node,
                                    int kind, int disabled_flag);

// The searches answer true when they ran to the end of their rows.
bool ScanADUsersListForNode(ToolsContext& context, const std::string& node, directory::DirectorySession& search,
                            int disabled_flag);
bool FindAllComputersWithoutGC(ToolsContext& context, const std::string& node,
                               directory::DirectorySession& search, int disabled_flag);

// The node test: the node (boundary code page, written without escape
// backslashes) is the object's parent or one of its ancestors, compared as
// whole relative names, case-sensitive. raw_dn is the name as the server
// wrote it.
bool IsBelowNode(const std::string& raw_dn, const std::string& node, ToolsContext& context);

}  // namespace fnk::tools
