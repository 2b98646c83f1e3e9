#pragma once
// The client principal of the default Kerberos credentials cache.
#include <string>

namespace fnk::tools {

// "name@REALM", or empty when there is no cache or no principal in it.
std::string DefaultCachePrincipal();

}  // namespace fnk::tools
