/*
 * Builds the TAB-separated result lines of the user parameter exports. For each entry of a brace
 * list of names or string SIDs, it searches the user, confirms by a base read that the object's
 * classes include "user", and writes one line of 21 fields. The worker opens the call, writes the
 * optional header, names and connects the domain, then walks the entries in order, sending each
 * next search ahead. UserLines keeps one record that OneUser resets, FindUserByName fills through
 * Fill and WriteLine writes; each written line adds one to the context's line_count.
 */
#include "userparams/user_parameters.hpp"

#include <algorithm>

#include "core/output_file.hpp"
#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "domains/domain_names.hpp"
#include "domains/global_ds.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/platform/ascii.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/codepage.hpp"
#include "fnk/platform/number_format.hpp"
#include "paths/guid_list.hpp"
#include "text/column_format.hpp"
#include "userparams/call_steps.hpp"
#include "userparams/sid_string.hpp"
#include "userparams/user_filter.hpp"
#include "userparams/user_record.hpp"

namespace fnk::tools {
namespace {

using directory::Column;
using directory::Entry;

// The UPN is cut to this many characters before the cut at '@', so 300 x's without an '@' keep
// 259.
constexpr std::size_t kUpnCharacters = 259;

// Trace literals are UTF-8 in the source; the trace gets their Windows-1251 bytes, which the trace
// test matches.
std::string Cp1251(const char* utf8) {
  std::string bytes;
  platform::Utf8ToCp1251(utf8, bytes);
  return bytes;
}

// A value in a TAB-separated line: a TAB inside it becomes a blank.
std::string TabSafe(std::string text) {
  // Without this, a value like "a\tb" would shift every later field of the line by one column.
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// Writes one call's user lines in turn. record_ is reused, so OneUser must Init it before each
// search; trace_ is read once, when the object is built.
class UserLines {
 public:
  UserLines(ToolsContext& context) : context_(context), trace_(context.IsTraceEnabled()) {}

  // sent: the search of this user, already on its way (may be null).
  void OneUser(directory::DirectorySession& search, const std::string& name, const std::string& sid_text,
               std::unique_ptr<directory::SearchCursor> sent);
  // Sends the search of a user ahead of its turn; null when it makes none.
  std::unique_ptr<directory::SearchCursor> SendSearch(directory::DirectorySession& search, const std::string& name,
                                                      const std::string& sid_text);

 private:
  void Trace(const std::string& line) {
    if (trace_) WriteTrace(context_, line);
  }
  void Trace1251(const std::string& line) {
    if (trace_) WriteTraceCp1251(context_, line);
  }
  // A Windows-1251 prefix before boundary text.
  void TraceRu(const char* utf8_prefix, const std::string& text, const char* end) {
    if (trace_) WriteTrace(context_, Cp1251(utf8_prefix) + text + end);
  }
  bool FindUserByName(directory::DirectorySession& search, const std::string& filter, const std::string& name,
                      std::unique_ptr<directory::SearchCursor> sent);
  void Fill(const Entry& row);
  bool WriteLine();

  ToolsContext& context_;
  bool trace_;
  UserRecord record_;
};

std::string Text(ToolsContext& context, const Entry& row, const char* name, bool all) {
  // A missing column gives an empty field. The flag picks whether every value is formatted; the
  // tests see multi-valued description and phone columns joined by ';'.
  const Column* column = row.Find(name);
  return column ? TabSafe(FormatStringColumn(*column, all, context.CodePage())) : std::string();
}

// Sets every record field except Domain, which OneUser sets; a row without ObjectSID leaves
// whatever Init put there.
void UserLines::Fill(const Entry& row) {
  record_.FullName = Text(context_, row, "displayname", true);
  record_.Description = Text(context_, row, "description", true);
  record_.EmailAddress = Text(context_, row, "mail", true);
  record_.TelephoneNumber = Text(context_, row, "telephonenumber", true);
  record_.TelephonePager = Text(context_, row, "pager", true);
  record_.TelephoneMobile = Text(context_, row, "mobile", true);
  record_.sAMAccountName = Text(context_, row, "sAMAccountName", false);
  record_.Company = Text(context_, row, "Company", false);
  record_.Department = Text(context_, row, "Department", false);
  record_.Title = Text(context_, row, "Title", false);
  record_.cn = Text(context_, row, "cn", false);
  record_.FirstName = Text(context_, row, "GivenName", false);
  record_.LastName = Text(context_, row, "sn", false);
  record_.Initials = Text(context_, row, "Initials", false);
  record_.IPPhone = Text(context_, row, "ipPhone", false);
  record_.OtherIPPhone = Text(context_, row, "otherIpPhone", true);
  record_.OtherTelephone = Text(context_, row, "otherTelephone", true);
  record_.EmployeeID = Text(context_, row, "employeeID", true);
  if (const Column* sid = row.Find("ObjectSID")) record_.ObjectSID = FormatSidColumn(*sid);
  const Column* upn = row.Find("userPrincipalName");
  if (upn && !upn->values.empty()) {
    // FirstCharacters cuts at whole characters. The substr up to find('@') then keeps the part
    // before the '@', or the whole text when no '@' is found (npos).
    std::string first = platform::FirstCharacters(upn->values[0], kUpnCharacters);
    first = first.substr(0, first.find('@'));
    // The cut text goes through the same formatter as other string columns, as a one-value copy of
    // the column with its name and type.
    Column cut{upn->name, upn->type, {first}};
    record_.UserPrincipalName = TabSafe(FormatStringColumn(cut, false, context_.CodePage()));
    Trace1251("Процедура FindUserByName - точка get_Login\n");
  } else {
    Trace1251("Процедура FindUserByName - error get_Login\n");
  }
}

// The filter of one user; empty when the user is not searched.
std::string FilterOf(ToolsContext& context, const std::string& name, const std::string& sid_text) {
  // Same choice as OneUser makes, so a search sent ahead matches the one OneUser expects: a SID
  // entry wins, and a SID that does not parse gives no filter.
  if (!sid_text.empty()) {
    std::optional<std::string> sid = ParseStringSid(sid_text);
    return sid ? UserFilterBySid(EscapeSidBytes(*sid)) : std::string();
  }
  return name.empty() ? std::string() : UserFilterByName(platform::FromBoundary(name, context.CodePage()));
}

directory::SearchRequest UserRequest(const std::string& filter) {
  directory::SearchRequest request;
  request.filter = filter;
  // Asks for exactly the twenty attributes that Fill and the header use.
  request.attributes = {"userPrincipalName", "sAMAccountName", "Company", "Department", "Title", "cn",
                        "ObjectSID", "GivenName", "sn", "Initials", "ipPhone", "otherIpPhone", "otherTelephone",
                        "description", "mail", "displayname", "mobile", "telephonenumber", "pager", "employeeID"};
  return request;
}

std::unique_ptr<directory::SearchCursor> UserLines::SendSearch(directory::DirectorySession& search,
                                                               const std::string& name, const std::string& sid_text) {
  const std::string filter = FilterOf(context_, name, sid_text);
  if (filter.empty()) return nullptr;
  auto cursor = search.Search(UserRequest(filter));
  // Started here so the request is out while the previous user is still being read.
  cursor->Start();
  return cursor;
}

bool UserLines::FindUserByName(directory::DirectorySession& search, const std::string& filter,
                               const std::string& name, std::unique_ptr<directory::SearchCursor> sent) {
  Trace1251("Вход в процедуру FindUserByName\n");
  // By the time OneUser calls this, a bad SID or an empty name has already returned, so an empty
  // filter here means it exceeded 259 UTF-16 units.
  if (filter.empty()) {
    Trace("Return 2\n");
    return false;
  }
  if (!name.empty()) TraceRu("Пользователь - [", name, "]\n");
  Entry row;
  bool found = false;
  {
    // Uses the search sent ahead when there is one. Only the first row counts, and DrainRows reads
    // up to 64 more so the next request is not held up.
    auto cursor = sent ? std::move(sent) : search.Search(UserRequest(filter));
    Trace("Return 3-1\n");
    found = cursor->Next(row);
    DrainRows(*cursor);
  }
  if (!found) {
    Trace("Return 3-3\n");
    Trace1251("Выход из процедуры FindUserByName\n");
    return false;
  }
  Trace("Return 3-2\n");
  // Opening the row's object: a base read of its name on the same connection.
  Trace1251("Процедура FindUserByName - точка 1\n");
  // A base read of the row's DN that asks only for objectClass, which alone decides whether the
  // object is a user.
  directory::SearchRequest open;
  open.base = row.dn;
  open.scope = directory::Scope::Base;
  open.filter = "(objectClass=*)";
  open.attributes = {"objectClass"};
  Entry object;
  bool opened = false;
  {
    auto cursor = search.Search(open);
    opened = cursor->Next(object);
    DrainRows(*cursor);
  }
  bool is_user = false;
  if (opened) {
    TraceRu("Процедура FindUserByName - точка get_ADsPath (",
            platform::ToBoundary("LDAP://" + row.dn, context_.CodePage()), ")\n");
    if (const Column* classes = object.Find("objectClass")) {
      // Any value equal to "user", compared in ASCII without case, counts; an entry with only top
      // and contact does not.
      for (const std::string& c : classes->values) is_user = is_user || platform::AsciiLower(c) == "user";
    }
    // Fill runs whenever the object opened, even for a non-user; the return value then keeps that
    // record from being written.
    Fill(row);
  }
  Trace1251("Процедура FindUserByName - точка 2\n");
  Trace1251("Выход из процедуры FindUserByName\n");
  return opened && is_user;
}

bool UserLines::WriteLine() {
  Trace1251("Вход в процедуру GetUserPropertyMethods\n");
  const UserRecord& r = record_;
  // The 21 fields in header order; head runs from cn to Domain and is the only part that goes to
  // the trace.
  const std::string head = r.cn + "\t" + r.FullName + "\t" + r.Description + "\t" + r.EmailAddress + "\t" +
                           r.TelephoneNumber + "\t" + r.TelephonePager + "\t" + r.TelephoneMobile + "\t" +
                           r.UserPrincipalName + "\t" + r.sAMAccountName + "\t" + r.Company + "\t" +
                           r.Department + "\t" + r.Title + "\t" + r.Domain;
  const std::string line = head + "\t" + r.ObjectSID + "\t" + r.FirstName + "\t" + r.LastName + "\t" + r.Initials +
                           "\t" + r.IPPhone + "\t" + r.OtherIPPhone + "\t" + r.OtherTelephone + "\t" +
                           r.EmployeeID + "\n";
  // clean_flag is raised only around this one write and is lowered whatever the write returns.
  context_.clean_flag = true;
  bool written = WriteOutputLine(context_, line);
  context_.clean_flag = false;
  if (trace_) {
    TraceRu("Процедура GetUserPropertyMethods - ", head, "\n");
    Trace1251("Выход из процедуры GetUserPropertyMethods\n");
  }
  return written;
}

void UserLines::OneUser(directory::DirectorySession& search, const std::string& name, const std::string& sid_text,
                        std::unique_ptr<directory::SearchCursor> sent) {
  Trace1251("Вход в процедуру GetADOneUserProperty\n");
  Trace("User name - " + name + "\n");
  Trace1251("GetADOneUserProperty - точка 1-1-1\n");
  std::string filter;
  // The filter is rebuilt with the same rules SendSearch used; a SID that does not parse or an
  // empty name ends this user with no search and no line.
  if (!sid_text.empty()) {
    std::optional<std::string> sid = ParseStringSid(sid_text);
    if (!sid) return;
    Trace("len - " + platform::FormatUnsigned(static_cast<std::uint32_t>(sid->size())) + "\n");
    if (trace_) {
      for (std::size_t i = 0; i < sid->size(); ++i) {
        Trace1251("GetADOneUserProperty - точка 1-1-5\n");
        Trace1251("GetADOneUserProperty - точка 1-1-6\n");
      }
    }
    const std::string escaped = EscapeSidBytes(*sid);
    Trace("ObjectSID - [" + escaped + "]\n");
    filter = UserFilterBySid(escaped);
  } else {
    if (name.empty()) return;
    TraceRu("Пользователь - [", name, "]\n");
    filter = UserFilterByName(platform::FromBoundary(name, context_.CodePage()));
  }
  // Init clears the previous user's fields, so Domain must be set after it; the short domain is
  // the same for every line of one call.
  record_.Init();
  record_.Domain = context_.short_domain;
  Trace1251("GetADOneUserProperty - точка 1\n");
  // Only name entries pass their name on, so SID entries trace no user name inside FindUserByName.
  if (FindUserByName(search, filter, sid_text.empty() ? name : std::string(), std::move(sent))) {
    Trace1251("GetADOneUserProperty - точка 2\n");
    // line_count counts only lines the output file accepted; EndListCall uses it to tell success
    // from no line.
    if (WriteLine()) ++context_.line_count;
  }
  Trace1251("Выход из процедуры GetADOneUserProperty\n");
}

}  // namespace

std::string GetParametersForADUsersListWorker(ToolsContext& context, const std::string& domain_text,
                                              const std::string& name_list, const std::string& sid_list,
                                              int header_flag) {
  std::string result;
  // The deadline object lives for the whole call, so every search below runs under it.
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  const bool trace = context.IsTraceEnabled();
  // The three params are traced as Input param1 to 3; on failure, result already holds the failure
  // text.
  if (!BeginListCall(context, "GetParametersForADUsersList Start...\n", {domain_text, name_list, sid_list}, result)) {
    return result;
  }
  // Written before the domain is named, so a call that then fails on the domain still leaves the
  // header in the file; only the value 1 writes it, and 2 does not.
  if (header_flag == 1) WriteOutputLine(context, kUserParametersHeader);
  std::string status, ldap_path;
  if (DomainOfCall(context, domain_text, status, ldap_path)) {
    // Either a failed connection or a missing global session ends the call with kNoSearchObject.
    if (!ConnectToDomain(context, ldap_path) || !GlobalDS()) {
      status = status::kNoSearchObject;
      if (trace) TraceDirectoryError(context);
    } else {
      UserLines lines(context);
      const bool by_sid = !sid_list.empty();
      // A non-empty SID list wins, and the name list is then ignored.
      const std::vector<std::string> entries = SplitBraceList(by_sid ? sid_list : name_list);
      if (trace) {
        // Only the first entry is traced here, or "(null)" when the list is empty.
        WriteTrace(context, std::string(by_sid ? "ObjectSID - " : "User - ") +
                                (entries.empty() ? std::string("(null)") : entries[0]) + "\n");
      }
      // The search of the next user goes out while this one is read and
      // opened; the lines stay in list order.
      auto name_of = [&](std::size_t i) { return by_sid ? std::string() : entries[i]; };
      auto sid_of = [&](std::size_t i) { return by_sid ? entries[i] : std::string(); };
      // next holds the search sent for the following entry, so at most two searches are out at a
      // time.
      std::unique_ptr<directory::SearchCursor> next;
      if (!entries.empty()) next = lines.SendSearch(*GlobalDS(), name_of(0), sid_of(0));
      // A write error stops the loop before the next user, and the search already sent for it is
      // dropped with next.
      for (std::size_t i = 0; i < entries.size() && context.write_error == 0; ++i) {
        std::unique_ptr<directory::SearchCursor> sent = std::move(next);
        if (i + 1 < entries.size()) next = lines.SendSearch(*GlobalDS(), name_of(i + 1), sid_of(i + 1));
        if (trace) WriteTrace(context, "GetADUsersPropertyDLL - point 1\n");
        lines.OneUser(*GlobalDS(), name_of(i), sid_of(i), std::move(sent));
        // Success is set after each entry even when that user gave no line. EndListCall turns
        // success without lines into kNoUserLine, and an empty list, which leaves status empty,
        // ends the same way.
        status = status::kSuccess;
      }
    }
  }
  return EndListCall(context, status, status::kNoUserLine, "GetParametersForADUsersList End\n");
}

}  // namespace fnk::tools
