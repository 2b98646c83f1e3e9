#pragma once
// Whether this computer belongs to a domain, and the domain's short name.
#include <string>

#include "fnk/directory/directory_provider.hpp"

namespace fnk::tools {

// FNKTOOLS_NETBIOS_DOMAIN when it is set and not empty; otherwise the
// nETBIOSName of the default domain's crossRef object. Empty when neither
// gives a name.
std::string GetDomainShortName(directory::DirectoryProvider& directory);

// The default domain's root object can be bound and read.
bool IsRootDseAvailable(directory::DirectoryProvider& directory);

// The dotted name of a naming context: DC=corp,DC=example,DC=com -> corp.example.com.
std::string DottedFromNamingContext(const std::string& naming_context);

}  // namespace fnk::tools
