/*
 * Writes the legacy user or computer list and sets its status text. The worker first creates the
 * legacy output file. It then checks the domain name, opens a session, settles the default naming
 * context and locates a controller before any search; each failing step picks its own status. Scan
 * pages through the subtree, skips disabled objects, writes one brace-field line per object and
 * raises g_LegacyLineCount once for each line written.
 */
#include "legacy/legacy_lists.hpp"

#include "core/status_codes.hpp"
#include "domains/domain_names.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/domain_tree.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "legacy/legacy_output.hpp"
#include "text/brace_value.hpp"
#include "text/column_format.hpp"
#include "text/guid_text.hpp"
#include "text/sid_text.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {
namespace {

using directory::Column;
using directory::Entry;

constexpr const char kNoWinNtContainer[] = "14";
constexpr std::size_t kFieldCharacters = 519;
// 519 characters allow 2076 bytes, so the server-side cut never shortens a value below the 519
// characters that Field keeps.
constexpr std::size_t kFieldBytes = 4 * kFieldCharacters;  // a UTF-8 character has at most four bytes
constexpr std::size_t kPathCharacters = 259;

std::string First(const Entry& row, const char* name) {
  const Column* column = row.Find(name);
  return column && !column->values.empty() ? column->values.front() : std::string();
}

// A list field: the first value cut to 519 characters, as a brace field.
std::string Field(const Entry& row, const char* name, platform::CodePage page, bool cut = true) {
  std::string value = First(row, name);
  // Fields called with cut false, such as distinguishedName, keep the whole value.
  if (cut) value = platform::FirstCharacters(value, kFieldCharacters);
  return "{{" + BraceValue(ValueText(value, page)) + "}}";
}

bool Disabled(const Entry& row) {
  const Column* uac = row.Find("userAccountControl");
  // Only the 2 bit of the first value counts; a row without the column is taken as enabled.
  return uac && !uac->values.empty() && (GetIntegerColumnValue(*uac) & 2u) != 0;
}

// Reads every row; counts the lines written. False when the search failed.
template <class MakeLine>
bool Scan(directory::DirectorySession& search, directory::SearchRequest request, MakeLine make_line) {
  request.scope = directory::Scope::Subtree;
  request.page_size = 1000;
  request.cut_bytes = kFieldBytes;
  auto cursor = search.Search(request);
  if (!cursor) return false;
  Entry row;
  while (cursor->Next(row)) {
    if (Disabled(row)) continue;
    // A failed write stops the loop, but the return value then rests only on the cursor's state;
    // the count grows only for lines actually written.
    if (!WriteLegacyOutputLine(make_line(row))) break;
    ++g_LegacyLineCount;
  }
  return !cursor->Failed();
}

// The stand-in of the domain's "WinNT://" container: a controller of it is found.
bool ControllerFound(directory::DirectoryProvider& provider, const directory::DcLocatorSettings& settings,
                     const std::string& default_nc, const std::string& domain_nc) {
  // The locator is given the default naming context before it locates the DNS name built from the
  // domain's own naming context.
  directory::DcLocator locator(provider, settings);
  locator.SetDefaultNamingContext(default_nc);
  return locator.Locate(directory::DnsNameFromNamingContext(domain_nc));
}

}  // namespace

std::string LegacyDomainName(const std::string& domain, platform::CodePage page) {
  const std::string name = platform::FromBoundary(domain, page);
  // Seven is added to the name's length and checked against the 259-character limit: a name of 252
  // characters passes, and one of 253 gives an empty result.
  if (!IsDomainName(name) || name.size() + 7 > kPathCharacters) return {};
  return name;
}

bool ScanUsersLegacy(directory::DirectorySession& search, platform::CodePage page) {
  directory::SearchRequest request;
  request.filter = "(&(objectCategory=person)(objectClass=user))";
  request.attributes = {"cn", "description", "displayName", "userAccountControl"};
  request.cut_attributes = {"cn", "description", "displayName"};
  return Scan(search, request, [&](const Entry& row) {
    return Field(row, "displayName", page) + Field(row, "cn", page) + Field(row, "description", page) + "\n";
  });
}

bool ScanComputersLegacy(directory::DirectorySession& search, platform::CodePage page) {
  directory::SearchRequest request;
  request.filter = "(&(objectCategory=computer)(objectClass=computer))";
  request.attributes = {"cn",   "description", "displayName",        "distinguishedName", "dNSHostName",
                        "name", "managedBy",   "userAccountControl", "ObjectSID",         "ParentGuid"};
  request.cut_attributes = {"cn", "description", "displayName", "dNSHostName", "name", "managedBy"};
  return Scan(search, request, [&](const Entry& row) {
    std::string sid, parents;
    if (const Column* c = row.Find("ObjectSID")) {
      // Each ObjectSID value overwrites sid, so the last one is written; every ParentGuid value is
      // appended.
      for (const std::string& value : c->values) sid = SidToText(value);
    }
    if (const Column* c = row.Find("ParentGuid")) {
      for (const std::string& value : c->values) parents += GuidToText(value);
    }
    const Column* uac = row.Find("userAccountControl");
    return Field(row, "displayName", page) + Field(row, "cn", page) + Field(row, "description", page) +
           Field(row, "distinguishedName", page, false) + Field(row, "dNSHostName", page) + Field(row, "name", page) +
           Field(row, "managedBy", page) + "{{" + (uac && !uac->values.empty() ? "Enable" : "") + "}}{{" + sid +
           "}}{{" + parents + "}}\n";
  });
}

void GetADObjectsListLegacy(directory::DirectoryProvider& provider, const directory::DcLocatorSettings& locator,
                            platform::CodePage page, const std::string& domain, int users, std::string& result) {
  // When the output file cannot be created, result stays as that call left it and nothing else
  // runs.
  if (!CreateLegacyOutputFile(page, result)) return;
  directory::CallDeadline deadline(provider.DeadlineMs());
  const std::string name = LegacyDomainName(domain, page);
  std::string status = status::kNoSearchObject;
  std::string naming_context;
  // A session of the default domain already knows the default naming
  // context: its root object is not read (and bound to) a second time.
  auto search = name.empty() ? nullptr : provider.Open(name);
  // The root is known only when the session opened and the provider opens the default domain only.
  const bool root_known = search && provider.OpensDefaultDomainOnly();
  if (root_known) naming_context = search->NamingContext();
  if (name.empty()) {
    status = status::kNoSearchObject;
  } else if (!root_known && !provider.ReadDefaultNamingContext(naming_context)) {
    status = status::kNoRootObject;
  } else if (!search) {
    status = status::kNoSearchObject;
  } else if (!ControllerFound(provider, locator, naming_context, search->NamingContext())) {
    status = kNoWinNtContainer;
  } else {
    const bool complete = users ? ScanUsersLegacy(*search, page) : ScanComputersLegacy(*search, page);
    // An interrupted scan also answers kNoSearchObject.
    status = complete ? status::kSuccess : status::kNoSearchObject;
  }
  result = LegacyResultText(status, page);
}

}  // namespace fnk::tools
