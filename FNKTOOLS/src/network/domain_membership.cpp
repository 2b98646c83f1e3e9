/*
 * Thin wrappers over the directory provider. The root check needs a non-empty default naming
 * context, and each short-name call builds a fresh DefaultDomain that opens a session of its own.
 */
#include "network/domain_membership.hpp"

#include "fnk/directory/domain_tree.hpp"
#include "network/default_domain.hpp"

namespace fnk::tools {

std::string DottedFromNamingContext(const std::string& naming_context) {
  return directory::DnsNameFromNamingContext(naming_context);
}

bool IsRootDseAvailable(directory::DirectoryProvider& directory) {
  std::string naming_context;
  return directory.ReadDefaultNamingContext(naming_context) && !naming_context.empty();
}

std::string GetDomainShortName(directory::DirectoryProvider& directory) {
  return DefaultDomain(directory).ShortName();
}

}  // namespace fnk::tools
