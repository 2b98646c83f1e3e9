#pragma once
// The parent of a distinguished name and the GUID of that parent.
#include <mutex>
#include <string>
#include <vector>

#include "domains/guid_path_entry.hpp"
#include "fnk/directory/directory_session.hpp"

namespace fnk::tools {

class ToolsContext;

// Upper-case distinguished name of the parent (behind the first comma that
// starts a DC=, CN= or OU= component); empty when there is none.
std::string GetParentDistinguishedName(const std::string& distinguished_name);

// The GUID text of the parent of the object whose name the server wrote as
// raw_dn (RFC 4514) and whose cleaned name is cleaned_dn: from the cache, or
// by reading the parent object itself (no filter is formed from the name).
// Empty when it is not found.
std::string Get_parent_node_guid(ToolsContext& context, directory::DirectorySession* search,
                                 const std::string& raw_dn, const std::string& cleaned_dn);

// The same with the cache it uses (a structure scan's own has no lock).
std::string Get_parent_node_guid(ToolsContext& context, std::vector<GuidPathEntry>& cache, std::mutex* cache_lock,
                                 directory::DirectorySession* search, const std::string& raw_dn,
                                 const std::string& cleaned_dn);

}  // namespace fnk::tools
