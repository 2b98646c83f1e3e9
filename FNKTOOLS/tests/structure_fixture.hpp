#pragma once
// A small container tree in memory for the structure scans and node paths.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "fnk/directory/memory_directory.hpp"
#include "core/tools_context.hpp"
#include "structure/thread_keys.hpp"

namespace fnk::tools::testing {

using directory::AdsType;
using directory::Entry;
using directory::MemoryDirectory;

// The GUID of a fixture node: 16 times the byte.
inline std::string GuidOf(char byte) {
  static const char hex[] = "0123456789ABCDEF";
  std::string two{hex[(byte >> 4) & 15], hex[byte & 15]};
  std::string text = "{";
  for (int i = 0; i < 16; ++i) text += two + (i == 3 || i == 5 || i == 7 || i == 9 ? "-" : "");
  return text + "}";
}

inline Entry Node(const std::string& dn, const std::string& category, char guid, char parent,
                  const std::string& name, bool hidden = false) {
  Entry e;
  e.dn = dn;
  e.columns.push_back({"objectCategory", AdsType::DnString, {category}});
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", category}});
  e.columns.push_back({"distinguishedName", AdsType::DnString, {dn}});
  e.columns.push_back({"name", AdsType::CaseIgnoreString, {name}});
  e.columns.push_back({"objectGUID", AdsType::OctetString, {std::string(16, guid)}});
  if (parent) e.columns.push_back({"parentGUID", AdsType::OctetString, {std::string(16, parent)}});
  e.columns.push_back({"whenChanged", AdsType::UtcTime, {"20221208124813.0Z"}});
  e.columns.push_back({"showInAdvancedViewOnly", AdsType::Boolean, {hidden ? "TRUE" : "FALSE"}});
  return e;
}

// corp.test: the domain, Builtin, Users, a hidden System container with an
// OU in it, OUs b and A, a container in a container in b, an OU without a
// parentGUID, a name with an escaped comma and one with braces and a line
// break.
inline std::unique_ptr<MemoryDirectory> TreeDomain() {
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = "DC=corp,DC=test";
  MemoryDirectory::Domain& domain = d->domains["corp.test"];
  domain.naming_context = "DC=corp,DC=test";
  const std::string base = "DC=corp,DC=test";
  domain.entries = {
      Node(base, "domain", 1, 0, "corp"),
      Node("CN=Builtin," + base, "builtinDomain", 2, 1, "Builtin"),
      Node("CN=Users," + base, "container", 3, 1, "Users"),
      Node("CN=System," + base, "container", 4, 1, "System", true),
      Node("OU=b," + base, "organizationalUnit", 5, 1, "b"),
      Node("OU=A," + base, "organizationalUnit", 6, 1, "A"),
      Node("CN=Outer,OU=b," + base, "container", 7, 5, "Outer"),
      Node("CN=Inner,CN=Outer,OU=b," + base, "container", 8, 7, "Inner"),
      Node("OU=Lost,CN=System," + base, "organizationalUnit", 9, 4, "Lost"),
      Node("OU=Sub,OU=A," + base, "organizationalUnit", 10, 0, "Sub"),
      Node("OU=Smith\\, John,OU=A," + base, "organizationalUnit", 11, 6, "Smith, John"),
      Node("OU=Brace,"+ base, "organizationalUnit", 12, 1, "Br{{a}}ce\r\n"),
  };
  return d;
}

// A context over the directory whose calling thread is the loading thread.
inline std::unique_ptr<ToolsContext> LoadedContext(std::unique_ptr<MemoryDirectory> directory) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto context = std::make_unique<ToolsContext>(std::move(directory), platform::CodePage::Utf8);
  context->loading_thread_id = NextThreadKey();
  SetCurrentThreadKey(context->loading_thread_id, false);
  return context;
}

}  // namespace fnk::tools::testing
