/*
 * Object builds one Entry with category, class, dn and cn columns, plus optional
 * userAccountControl and GUID columns. SmallDomain puts five such entries in a MemoryDirectory
 * under corp.test. ContextOver hands a directory to a ToolsContext with the UTF-8 code page.
 */
#pragma once
// A small domain in memory for the failure paths and the unit tables.
#include <memory>
#include <string>

#include "fnk/directory/memory_directory.hpp"
#include "core/tools_context.hpp"

namespace fnk::tools::testing {

using directory::AdsType;
using directory::Column;
using directory::Entry;
using directory::MemoryDirectory;

inline Entry Object(const std::string& dn, const std::string& category, const std::string& uac,
                    const std::string& guid_byte, const std::string& parent_guid_byte) {
  Entry e;
  e.dn = dn;
  e.columns.push_back({"objectCategory", AdsType::DnString, {category}});
  // A "person" gets objectClass "user"; every other category is used as its own class.
  e.columns.push_back({"objectClass", AdsType::CaseIgnoreString, {"top", category == "person" ? "user" : category}});
  e.columns.push_back({"distinguishedName", AdsType::DnString, {dn}});
  std::string cn;
  // Reads from index 3, past a three-character "XX=" prefix, up to the first unescaped comma,
  // dropping each backslash. "CN=Smith\\, John,OU=..." gives "Smith, John".
  for (std::size_t i = 3; i < dn.size() && dn[i] != ','; ++i) {
    if (dn[i] == '\\' && i + 1 < dn.size()) ++i;
    cn += dn[i];
  }
  e.columns.push_back({"cn", AdsType::CaseIgnoreString, {cn}});
  // An empty argument leaves the column out.
  if (!uac.empty()) e.columns.push_back({"userAccountControl", AdsType::Integer, {uac}});
  // The GUID is 16 copies of the argument's first byte, e.g. "\x03" gives sixteen 0x03 bytes.
  if (!guid_byte.empty()) e.columns.push_back({"objectGUID", AdsType::OctetString, {std::string(16, guid_byte[0])}});
  if (!parent_guid_byte.empty()) {
    e.columns.push_back({"parentGUID", AdsType::OctetString, {std::string(16, parent_guid_byte[0])}});
  }
  return e;
}

// corp.test: OU=Sales (EU) with two users (one disabled); the users carry no
// parentGUID, so their parent is read from the OU object.
inline std::unique_ptr<MemoryDirectory> SmallDomain() {
  auto d = std::make_unique<MemoryDirectory>();
  d->default_naming_context = "DC=corp,DC=test";
  // operator[] creates the corp.test domain entry in the map.
  MemoryDirectory::Domain& domain = d->domains["corp.test"];
  domain.naming_context = "DC=corp,DC=test";
  domain.entries = {
      Object("DC=corp,DC=test", "domainDNS", "", "\x01", ""),
      Object("OU=Sales (EU),DC=corp,DC=test", "organizationalUnit", "", "\x02", "\x01"),
      Object("CN=Smith\\, John,OU=Sales (EU),DC=corp,DC=test", "person", "512", "\x03", ""),
      Object("CN=Off,OU=Sales (EU),DC=corp,DC=test", "person", "514", "\x04", ""),
      Object("CN=WS1,OU=Sales (EU),DC=corp,DC=test", "computer", "4096", "\x05", "\x02"),
  };
  return d;
}

inline std::unique_ptr<ToolsContext> ContextOver(std::unique_ptr<MemoryDirectory> directory) {
  // Ownership of the directory moves into the context.
  return std::make_unique<ToolsContext>(std::move(directory), platform::CodePage::Utf8);
}

}  // namespace fnk::tools::testing
