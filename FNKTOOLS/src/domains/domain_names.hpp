#pragma once
// The names of the domain of a call, from the caller's domain text: a DNS
// name, a NetBIOS name, a naming context "DC=a,DC=b", or empty for the
// computer's default domain. Any other text is refused (no name).
#include <string>
#include <string_view>

namespace fnk::tools {

class ToolsContext;

struct DomainNames {
  std::string status;       // "11" when the default domain's root object cannot be opened
  std::string ldap_path;    // "LDAP://a.b"
  std::string short_name;   // "a\" (boundary code page)
  std::string wide_dotted;  // "a.b" (UTF-8)
  std::string dotted;       // "a.b" (boundary code page)
};

// domain_text is UTF-8. For the default domain (empty text), a caller that
// has read its naming context already passes it as read_naming_context.
DomainNames DefineDomainNames(ToolsContext& context, const std::string& domain_text,
                              const std::string* read_naming_context = nullptr);

// DC=a,DC=b -> a.b, in place: every "DC=" removed, then every comma that is
// not the first character becomes a dot.
void DomainDnToDottedName(std::string& name);

// A DNS name (letters, digits, hyphens; labels of 1 to 63) or a NetBIOS name
// (one label of at most 15 characters).
bool IsDomainName(std::string_view name);

}  // namespace fnk::tools
