/*
 * Opens the default domain by reading the root object's naming context and opening the DNS name
 * derived from it; a failed or empty read gives null.
 */
#include "fnk/directory/directory_provider.hpp"

#include "fnk/directory/domain_tree.hpp"

namespace fnk::directory {

std::unique_ptr<DirectorySession> DirectoryProvider::OpenDefaultDomain() {
  std::string naming_context;
  if (!ReadDefaultNamingContext(naming_context) || naming_context.empty()) return nullptr;
  return Open(DnsNameFromNamingContext(naming_context));
}

}  // namespace fnk::directory
