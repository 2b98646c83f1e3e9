/*
 * Derives the names of a call's domain from the caller's text. When the text is empty,
 * DefineDomainNames uses the given naming context or the directory's default one instead. It turns
 * a "DC=" form into dotted form and refuses anything that is neither a DNS nor a NetBIOS name.
 * From what remains it fills the LDAP path, the short name and both dotted forms.
 */
#include "domains/domain_names.hpp"

#include "fnk/platform/boundary_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"

namespace fnk::tools {

using platform::ToBoundary;
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsDnsName(std::string_view name) {
  // 253 is the longest DNS name allowed. Labels are checked between dots, so "a..b" or a trailing
  // dot fails as an empty label.
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsNetbiosName(std::string_view name) {
  if (name.empty() || name.size() > 15) return false;
  for (char c : name) {
    // Besides letters and digits, only these punctuation characters pass; a dot does not.
    if (!IsAlnum(c) && std::string_view("-_!#$%^&'(){}~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool IsDomainName(std::string_view name) { return IsDnsName(name) || IsNetbiosName(name); }

void DomainDnToDottedName(std::string& name) {
  for (;;) {
    std::size_t dc = name.find("DC=");
    if (dc != std::string::npos) {
      name.erase(dc, 3);
      continue;
    }
    std::size_t comma = name.find(',');
    // Every "DC=" is removed first: "DC=a,DC=b" becomes "a,b", then "a.b". A comma at position 0
    // stops the loop and leaves the rest unconverted.
    if (comma == std::string::npos || comma == 0) return;
    name[comma] = '.';
  }
}

DomainNames DefineDomainNames(ToolsContext& context, const std::string& domain_text,
                              const std::string* read_naming_context) {
  if (context.IsTraceEnabled()) {
    WriteTrace(context, "Start DefineDomainNames...\n");
    WriteTrace(context, "Domain - " + ToBoundary(domain_text, context.CodePage()) + "\n");
  }
  DomainNames names;
  std::string working;
  if (domain_text.empty() && read_naming_context) {
    working = *read_naming_context;
  } else if (domain_text.empty()) {
    std::string naming_context;
    if (!context.Directory().ReadDefaultNamingContext(naming_context)) {
      // Only this path sets a status; a refused or empty name returns names with every field
      // empty.
      names.status = status::kNoRootObject;
      return names;
    }
    working = naming_context;
  } else {
    working = domain_text;
  }
  DomainDnToDottedName(working);
  if (!IsDomainName(working)) {
    if (context.IsTraceEnabled() && !working.empty()) WriteTrace(context, "Domain text refused\n");
    working.clear();
  }
  if (working.empty()) return names;
  names.wide_dotted = working;
  names.dotted = ToBoundary(working, context.CodePage());
  names.ldap_path = "LDAP://" + working;
  // The first label plus a backslash: "corp.example.com" gives "corp\".
  names.short_name = ToBoundary(working.substr(0, working.find('.')), context.CodePage()) + "\\";
  return names;
}

}  // namespace fnk::tools
