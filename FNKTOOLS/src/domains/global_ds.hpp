#pragma once
// The cached search object (pGlobalDS) and the LDAP path it was opened for.
#include <string>

#include "fnk/directory/directory_session.hpp"

namespace fnk::tools {

class ToolsContext;

// True when the cached search object is ready for that path ("LDAP://a.b");
// the same path (exact comparison) reuses it, another one reopens.
bool ConnectToDomain(ToolsContext& context, const std::string& ldap_path);

// The cached search object; null when there is none.
directory::DirectorySession* GlobalDS();

void ReleaseGlobalDS();

}  // namespace fnk::tools
