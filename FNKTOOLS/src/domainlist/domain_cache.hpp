#pragma once
// The domain list run of a context and the library-wide domain cache that
// turns a NetBIOS or DNS domain name into the upper-case NetBIOS name.
#include <string>
#include <vector>

#include "domainlist/domain_entry.hpp"

namespace fnk::tools {

class ToolsContext;

// Empty when the library is loaded; emptied by every domain list run, and
// filled again only by a run with the cache switch on.
extern std::vector<StringPair> g_DomainCache;

// Writes the result file and the result text; fills the cache when
// fill_cache is on.
void GetDomainsList(ToolsContext& context, std::string& result, bool fill_cache);

// The upper-case NetBIOS name of a domain named by its NetBIOS or DNS name
// (boundary code page); empty when the list does not know it.
std::string FindDomainFlatName(ToolsContext& context, const std::string& domain);

}  // namespace fnk::tools
