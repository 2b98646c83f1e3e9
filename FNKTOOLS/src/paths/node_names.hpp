#pragma once
// Readable paths of directory nodes named by their object GUIDs, one
// "{{path}}" field per requested GUID, in the order of the request.
#include <cstddef>
#include <string>

#include "fnk/directory/directory_session.hpp"

namespace fnk::tools {

class ToolsContext;

// The answer holds at most this many characters; it is cut after the last
// whole field that fits.
inline constexpr std::size_t kNodeNamesLimit = 259999;

// Texts in the boundary code page. An empty answer when nothing was found,
// the domain is unknown or the connection failed.
std::string Get_AD_structure_nodes_names_by_ObjectGUIDs(ToolsContext& context, const std::string& domain_text,
                                                        const std::string& guid_list);

// The cleaned distinguished name of the object with that GUID text; false
// when the text is not a GUID or nothing is found.
bool get_one_ad_node_data(ToolsContext& context, directory::DirectorySession& search, const std::string& guid_text,
                          std::string& distinguished_name);

}  // namespace fnk::tools
