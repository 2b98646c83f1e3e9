/*
 * Writes the legacy user-property lines. GetADUsersPropertyWorker creates the result file, may
 * write the header, resolves the domain's NetBIOS name, then calls GetADOneUserPropertyLegacy for
 * each braced name. That call finds the user by name and fills the global g_LegacyUserRow from the
 * search row and from a base read of the user object. It then writes one 14-column TAB line. The
 * row is shared state: Init clears it for each user, and Domain is set before the lookup fills the
 * rest.
 */
#include "legacy/legacy_user_property.hpp"

#include <memory>

#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "domainlist/domain_cache.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "userparams/user_filter.hpp"
#include "paths/guid_list.hpp"
#include "legacy/legacy_lists.hpp"
#include "legacy/legacy_output.hpp"
#include "legacy/legacy_user_row.hpp"
#include "text/sid_text.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {

LegacyUserRow g_LegacyUserRow;

namespace {

using directory::Column;
using directory::Entry;

// The status answered when the domain text is refused or yields no NetBIOS name.
constexpr const char kUnknownDomain[] = "20";
// Names longer than 519 characters are refused, not cut.
constexpr std::size_t kNameCharacters = 519;
constexpr std::size_t kUpnCharacters = 259;

constexpr const char kHeader[] =
    "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
    "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\n";

// A column value: boundary text without control characters, TAB a blank.
std::string Column_(const std::string& utf8, platform::CodePage page) {
  std::string text = ValueText(utf8, page);
  for (char& c : text) {
    if (c == '\t') c = ' ';
  }
  return text;
}

// Gives the first value of a column, or empty when the column is absent or has no values.
std::string First(const Entry& row, const char* name, platform::CodePage page) {
  const Column* column = row.Find(name);
  return column && !column->values.empty() ? Column_(column->values.front(), page) : std::string();
}

// Gives the last value instead; the telephone columns use it.
std::string Last(const Entry& row, const char* name, platform::CodePage page) {
  const Column* column = row.Find(name);
  return column && !column->values.empty() ? Column_(column->values.back(), page) : std::string();
}

// Lends a provider that another owner keeps to a scratch context.
class BorrowedProvider : public directory::DirectoryProvider {
 public:
  // Holds only a reference, so the wrapped provider must outlive this object and the scratch
  // context it is handed to.
  explicit BorrowedProvider(directory::DirectoryProvider& inner) : inner_(inner) {}
  bool ReadDefaultNamingContext(std::string& nc) override { return inner_.ReadDefaultNamingContext(nc); }
  std::unique_ptr<directory::DirectorySession> Open(const std::string& d) override { return inner_.Open(d); }
  int DeadlineMs() const override { return inner_.DeadlineMs(); }
  std::string LastError() const override { return inner_.LastError(); }

 private:
  directory::DirectoryProvider& inner_;
};

// Finds the user and reads the attributes of its search row; false when
// there is no such user or its object does not read.
bool FindUserByNameLegacy(directory::DirectorySession& search, platform::CodePage page, const std::string& name,
                          Entry& user) {
  // An empty filter, when the name cannot be made into one, counts as not found.
  const std::string filter = UserFilterByName(name);
  if (filter.empty()) return false;
  directory::SearchRequest request;
  request.filter = filter;
  request.attributes = {"userPrincipalName", "sAMAccountName", "Company", "Department", "Title", "cn", "ObjectSID"};
  auto cursor = search.Search(request);
  Entry row;
  // Only the first matching row is used. A row without a DN cannot be read back, so it counts as
  // not found.
  if (!cursor || !cursor->Next(row) || row.dn.empty()) return false;
  // The user object itself, read by its name.
  directory::SearchRequest object;
  // A base-scope read of that DN fetches the contact columns the first search did not request.
  object.base = row.dn;
  object.scope = directory::Scope::Base;
  object.filter = "(objectClass=*)";
  object.attributes = {"displayName", "description", "mail", "telephoneNumber", "pager", "mobile"};
  auto read = search.Search(object);
  if (!read || !read->Next(user)) return false;

  // The search-row columns go straight into the global row, which the caller has already cleared
  // and given its Domain.
  LegacyUserRow& r = g_LegacyUserRow;
  if (const Column* upn = row.Find("userPrincipalName"); upn && !upn->values.empty()) {
    std::string text = platform::FirstCharacters(upn->values.front(), kUpnCharacters);
    text = text.substr(0, text.find('@'));
    r.UserPrincipalName = Column_(text, page);
  }
  r.sAMAccountName = First(row, "sAMAccountName", page);
  r.Company = First(row, "Company", page);
  r.Department = First(row, "Department", page);
  r.Title = First(row, "Title", page);
  r.cn = First(row, "cn", page);
  if (const Column* sid = row.Find("ObjectSID"); sid && !sid->values.empty()) {
    // The last SID value is used, converted to text and not passed through Column_ like the other
    // fields.
    r.ObjectSID = SidToText(sid->values.back());
  }
  return true;
}

// Fills the contact columns from the object read, then joins all 14 fields with TABs in header
// order and writes one line. The write result is not checked here; the worker reads
// g_LegacyWriteError.
void GetUserPropertyMethodsLegacy(const Entry& user, platform::CodePage page) {
  LegacyUserRow& r = g_LegacyUserRow;
  r.Description = First(user, "description", page);
  r.EmailAddress = First(user, "mail", page);
  r.FullName = First(user, "displayName", page);
  // The telephone columns take their last value, the other columns their first.
  r.TelephoneMobile = Last(user, "mobile", page);
  r.TelephoneNumber = Last(user, "telephoneNumber", page);
  r.TelephonePager = Last(user, "pager", page);
  const std::string columns[] = {r.cn,
                                 r.FullName,
                                 r.Description,
                                 r.EmailAddress,
                                 r.TelephoneNumber,
                                 r.TelephonePager,
                                 r.TelephoneMobile,
                                 r.UserPrincipalName,
                                 r.sAMAccountName,
                                 r.Company,
                                 r.Department,
                                 r.Title,
                                 r.Domain,
                                 r.ObjectSID};
  std::string line = columns[0];
  for (std::size_t i = 1; i < sizeof columns / sizeof columns[0]; ++i) line += "\t" + columns[i];
  WriteLegacyOutputLine(line + "\n");
}

}  // namespace

std::string GetADOneUserPropertyLegacy(directory::DirectoryProvider& provider, platform::CodePage page,
                                       const std::string& name, const std::string& domain,
                                       const std::string& netbios_name) {
  const std::string wide_name = platform::FromBoundary(name, page);
  // Empty or over-long names are answered as handled with no line written.
  if (wide_name.empty() || platform::FirstCharacters(wide_name, kNameCharacters) != wide_name) return {};
  directory::CallDeadline deadline(provider.DeadlineMs());
  std::string naming_context;
  // The naming context is not used below. Failing to read it answers the no-root status, which
  // ends the worker's loop.
  if (!provider.ReadDefaultNamingContext(naming_context)) return status::kNoRootObject;
  auto search = provider.Open(domain);
  if (!search) return status::kNoSearchObject;
  // Clears the previous user's fields so that a missing attribute gives an empty column.
  g_LegacyUserRow.Init();
  g_LegacyUserRow.Domain = netbios_name + "\\";
  Entry user;
  // A user who is not found writes nothing but is still answered as handled.
  if (FindUserByNameLegacy(*search, page, wide_name, user)) GetUserPropertyMethodsLegacy(user, page);
  return {};
}

void GetADUsersPropertyWorker(directory::DirectoryProvider& provider, platform::CodePage page,
                              const std::string& names, const std::string& domain, int header,
                              std::string& result) {
  // One deadline for the whole call: the domain list and every user.
  directory::CallDeadline deadline(provider.DeadlineMs());
  std::string status = status::kSuccess;
  // On failure, result already holds the file-failure text.
  if (!CreateLegacyOutputFile(page, result)) return;
  // Only a header value of 1 writes the header line, and that line does not enter the count.
  if (header == 1) WriteLegacyOutputLine(kHeader);
  const std::string domain_name = LegacyDomainName(domain, page);
  std::string netbios_name;
  if (!domain_name.empty()) {
    // The scratch context borrows the caller's provider, so the flat-name lookup uses it without
    // taking ownership.
    ToolsContext scratch(std::make_unique<BorrowedProvider>(provider), page);
    // The lookup gets the original domain text, while the per-user searches open domain_name.
    netbios_name = FindDomainFlatName(scratch, domain);
  }
  // When the domain is refused or unresolved, the file holds at most the header, and
  // kUnknownDomain is answered with a count of 0.
  if (netbios_name.empty()) {
    result = LegacyResultText(kUnknownDomain, page);
    return;
  }
  for (const std::string& name : SplitBraceList(names)) {
    const std::string answer = GetADOneUserPropertyLegacy(provider, page, name, domain_name, netbios_name);
    // A failed write stops the loop; LegacyResultText then reports it in place of the status.
    if (g_LegacyWriteError != 0) break;
    if (!answer.empty()) {
      // A non-empty answer ends the call with that status, and the users counted so far remain.
      status = answer;
      break;
    }
    status = status::kSuccess;
    // Each handled name is counted, whether the user was found or not.
    ++g_LegacyLineCount;
  }
  result = LegacyResultText(status, page);
}

}  // namespace fnk::tools
