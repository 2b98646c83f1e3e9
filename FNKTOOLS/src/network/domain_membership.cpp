#include "network/domain_membership.hpp"

#include <cstdlib>

#include "fnk/directory/filter_escape.hpp"

namespace fnk::tools {

std::string DottedFromNamingContext(const std::string& naming_context) {
  std::string dotted;
  for (const std::string& part : directory::SplitDn(naming_context)) {
    if (part.size() > 3 && (part[0] == 'D' || part[0] == 'd') && (part[1] == 'C' || part[1] == 'c') &&
        part[2] == '=') {
      if (!dotted.empty()) dotted += '.';
      dotted += part.substr(3);
    }
  }
  return dotted;
}

bool IsRootDseAvailable(directory::DirectoryProvider& directory) {
  std::string naming_context;
  return directory.ReadDefaultNamingContext(naming_context) && !naming_context.empty();
}

std::string GetDomainShortName(directory::DirectoryProvider& directory) {
  static const std::string configured = [] {
    const char* value = std::getenv("FNKTOOLS_NETBIOS_DOMAIN");
    return std::string(value ? value : "");
  }();
  if (!configured.empty()) return configured;

  std::string naming_context;
  if (!directory.ReadDefaultNamingContext(naming_context) || naming_context.empty()) return "";
  auto session = directory.Open(DottedFromNamingContext(naming_context));
  if (!session) return "";
  directory::SearchRequest request;
  request.base = "CN=Partitions,CN=Configuration," + session->NamingContext();
  request.scope = directory::Scope::Subtree;
  request.filter = "(&(objectClass=crossRef)(nCName=" + directory::EscapeFilterValue(session->NamingContext()) + "))";
  request.attributes = {"nETBIOSName"};
  auto cursor = session->Search(request);
  directory::Entry row;
  while (cursor && cursor->Next(row)) {
    const directory::Column* name = row.Find("nETBIOSName");
    if (name && !name->values.empty() && !name->values.front().empty()) return name->values.front();
  }
  return "";
}

}  // namespace fnk::tools
