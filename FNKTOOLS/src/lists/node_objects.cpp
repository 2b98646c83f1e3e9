/*
 * Lists user or computer accounts below one node. GetADObjectsListForNode resets the call state,
 * creates the output file, stores the domain name forms in the context, opens a search on the
 * dotted domain and runs one of the two scans. Each scan pages through every account of its kind
 * in the domain and screens rows with Admit (disabled accounts, a missing DN, and IsBelowNode). It
 * writes one braced-field line per admitted row and counts written lines in context.line_count. A
 * failed cursor becomes kNoSearchObject, and a write error ends a scan early.
 */
#include "lists/node_objects.hpp"

#include "fnk/directory/call_deadline.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "text/brace_value.hpp"
#include "text/clean_rule.hpp"
#include "text/column_format.hpp"
#include "domains/domain_names.hpp"
#include "fnk/directory/filter_escape.hpp"
#include "fnk/platform/number_format.hpp"
#include "text/guid_text.hpp"
#include "text/value_text.hpp"
#include "core/output_file.hpp"
#include "domains/parent_guid.hpp"
#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"

namespace fnk::tools {

using platform::FirstCharacters;
using platform::FromBoundary;
namespace {

using directory::Column;
using directory::Entry;

constexpr std::size_t kFieldCharacters = 519;
// A UTF-8 character has at most four bytes: the first 519 characters of a
// value lie in its first 2076 bytes, and no more of it is read.
constexpr std::size_t kFieldBytes = 4 * kFieldCharacters;

// A single-value text field: the first value, cut to 519 characters.
std::string TextField(ToolsContext& context, const Entry& row, const char* name) {
  // The cut comes before code-page conversion and BraceValue, so the 519 limit counts the UTF-8
  // characters the server sent.
  const Column* column = row.Find(name);
  if (!column || column->values.empty()) return {};
  return BraceValue(ValueText(FirstCharacters(column->values[0], kFieldCharacters), context.CodePage()));
}

// The parent's GUID: ParentGuid (every value, one after the other), else
// the parent object's own GUID.
std::string ParentGuidField(ToolsContext& context, const Entry& row, directory::DirectorySession& search,
                            const std::string& cleaned_dn) {
  std::string text;
  // Each ParentGuid value is appended as GUID text with no separator. Get_parent_node_guid is
  // asked only when these give no text.
  if (const Column* column = row.Find("ParentGuid")) {
    for (const std::string& value : column->values) text += GuidToText(value);
  }
  if (text.empty()) text = Get_parent_node_guid(context, &search, row.dn, cleaned_dn);
  return text;
}

// An empty value still gives '{{}}', so every column keeps its place in the line.
std::string Field(const std::string& value) { return "{{" + value + "}}"; }

// Converts a UTF-8 literal to CP1251 bytes for the trace notes written in that code page.
std::string Cp1251(const char* utf8) {
  std::string bytes;
  platform::Utf8ToCp1251(utf8, bytes);
  return bytes;
}

// Holds what Admit needs across one scan: the node to test, whether disabled accounts stay, and
// whether tracing is on. Tracing is read once per scan.
struct Walk {
  ToolsContext& context;
  const std::string& node;
  int disabled_flag;
  bool trace;
};

// Reads the columns every line needs; false when the row is not listed.
bool Admit(Walk& walk, const Entry& row, std::string& cleaned_dn, const char* column_note_ok,
           const char* column_note_error) {
  if (const Column* uac = row.Find("userAccountControl")) {
    // Bit 2 of userAccountControl marks a disabled account, and with disabled_flag 0 such rows are
    // skipped. For example, 514 & 2 = 2 is skipped, while 512 & 2 = 0 is kept.
    if (!uac->values.empty() && walk.disabled_flag == 0 && (GetIntegerColumnValue(*uac) & 2u) != 0) return false;
  }
  const Column* dn = row.Find("distinguishedName");
  // A row without distinguishedName is dropped and traced with the error note.
  if (!dn || dn->values.empty()) {
    if (walk.trace) WriteTrace(walk.context, column_note_error);
    return false;
  }
  if (walk.trace) WriteTrace(walk.context, column_note_ok);
  // cleaned_dn is the DN written into the line, while the node test below uses the raw row.dn.
  cleaned_dn = ValueText(dn->values[0], walk.context.CodePage());
  CleanValue(cleaned_dn);
  if (walk.trace) WriteTrace(walk.context, "Path " + cleaned_dn + "\n");
  return IsBelowNode(row.dn, walk.node, walk.context);
}

// Only a successful write adds to the line count.
void Count(ToolsContext& context, bool written) {
  if (written) ++context.line_count;
}

bool Finish(Walk& walk, directory::SearchCursor& cursor) {
  // The error text reaches only the trace. The answer says only whether the cursor failed, and
  // lines already written stay in the file.
  if (cursor.Failed() && walk.trace) {
    WriteTrace(walk.context, "Search error - " + ValueText(cursor.ErrorText(), walk.context.CodePage()) + "\n");
  }
  return !cursor.Failed();
}

}  // namespace

bool IsBelowNode(const std::string& raw_dn, const std::string& node, ToolsContext& context) {
  // An empty node matches nothing, so every row is left out.
  if (node.empty()) return false;
  std::vector<std::string> parts = directory::SplitDn(raw_dn);
  std::string suffix;
  bool below = false;
  // Ancestors from the domain root inwards: "DC=b", "DC=a,DC=b", ...
  for (std::size_t i = parts.size(); i > 1; --i) {
    std::string part = ValueText(parts[i - 1], context.CodePage());
    CleanValue(part);
    suffix = suffix.empty() ? part : part + "," + suffix;
    // below stays true once any ancestor matches. The loop runs on to build the full parent DN for
    // the trace.
    if (suffix == node) below = true;
  }
  if (context.IsTraceEnabled()) {
    std::size_t comma = raw_dn.find(',');
    // After the loop, suffix is the whole parent DN; a DN with no comma has no parent to show.
    std::string parent = comma == std::string::npos ? std::string() : suffix;
    WriteTrace(context, "strObjectPath " + parent + "\n");
  }
  return below;
}

bool ScanADUsersListForNode(ToolsContext& context, const std::string& node, directory::DirectorySession& search,
                            int disabled_flag) {
  Walk walk{context, node, disabled_flag, context.IsTraceEnabled()};
  if (walk.trace) WriteTrace(context, "ScanADUsersListForNode Start...\n");
  directory::SearchRequest request;
  request.filter = "(&(objectCategory=person)(objectClass=user))";
  request.attributes = {"cn", "description", "displayName", "userAccountControl", "distinguishedName",
                        "whenchanged", "ObjectSID", "ParentGuid"};
  // The search cuts these text columns to kFieldBytes, since TextField keeps no more than 519
  // characters of them.
  request.cut_attributes = {"cn", "description", "displayName"};
  request.cut_bytes = kFieldBytes;
  request.page_size = 1000;
  auto cursor = search.Search(request);
  if (walk.trace) WriteTrace(context, "Do ExecuteSearch\n");
  Entry row;
  std::string dn;
  // Every user account of the domain is read, and the node filter is applied row by row in Admit.
  while (cursor->Next(row)) {
    if (!Admit(walk, row, dn, "GetColumn 0 - no error\n", "GetColumn 0 - error\n")) continue;
    const std::string display = TextField(context, row, "displayName");
    const std::string cn = TextField(context, row, "cn");
    const std::string description = TextField(context, row, "description");
    const Column* changed = row.Find("whenchanged");
    const Column* sid = row.Find("ObjectSID");
    // Eight fields: display name, cn, description, DN, dotted domain, whenchanged, SID and parent
    // GUID. Absent columns give empty fields.
    std::string line = Field(display) + Field(cn) + Field(description) + Field(BraceValue(dn)) +
                       Field(context.dotted_domain) + Field(changed ? FormatUtcTimeColumn(*changed) : "") +
                       Field(sid ? FormatSidColumn(*sid) : "") + Field(ParentGuidField(context, row, search, dn)) +
                       "\n";
    context.clean_flag = true;
    Count(context, WriteOutputLine(context, line));
    context.clean_flag = false;
    if (walk.trace) WriteTrace(context, "Data " + Field(display) + Field(cn) + Field(description) + "\n");
    // A write error stops reading further rows.
    if (context.write_error != 0) break;
  }
  bool complete = Finish(walk, *cursor);
  if (walk.trace) WriteTrace(context, "ScanADUsersListForNode End\n");
  return complete;
}

bool FindAllComputersWithoutGC(ToolsContext& context, const std::string& node,
                               directory::DirectorySession& search, int disabled_flag) {
  Walk walk{context, node, disabled_flag, context.IsTraceEnabled()};
  // This scan's trace notes are converted to CP1251 before they are written.
  if (walk.trace) WriteTraceCp1251(context, "Вход в процедуру FindAllComputersWithoutGC\n");
  directory::SearchRequest request;
  request.filter = "(&(objectCategory=computer)(objectClass=computer))";
  request.attributes = {"cn",        "description", "displayName",        "distinguishedName",
                        "dNSHostName", "name",      "managedBy",          "userAccountControl",
                        "ObjectSID", "whenchanged", "ParentGuid"};
  request.cut_attributes = {"cn", "description", "displayName", "dNSHostName", "name", "managedBy"};
  request.cut_bytes = kFieldBytes;
  request.page_size = 1000;
  auto cursor = search.Search(request);
  if (walk.trace) WriteTraceCp1251(context, "Выполнен ExecuteSearch\n");
  // The two notes Admit traces are converted once, before the loop.
  const std::string note_ok = Cp1251("GetColumn 1 - нет ошибки\n");
  const std::string note_error = Cp1251("GetColumn 1 - ошибка\n");
  Entry row;
  std::string dn;
  while (cursor->Next(row)) {
    if (!Admit(walk, row, dn, note_ok.c_str(), note_error.c_str())) continue;
    const std::string display = TextField(context, row, "displayName");
    const std::string cn = TextField(context, row, "cn");
    const std::string description = TextField(context, row, "description");
    std::string state;
    if (const Column* uac = row.Find("userAccountControl")) {
      // state is 'Disable' when bit 2 is set and 'Enable' otherwise, or empty with no
      // userAccountControl. With disabled_flag 0, only Enable rows reach this point.
      if (!uac->values.empty()) state = (GetIntegerColumnValue(*uac) & 2u) ? "Disable" : "Enable";
    }
    const Column* changed = row.Find("whenchanged");
    const Column* sid = row.Find("ObjectSID");
    // Twelve fields. Here the dotted domain and the time follow the SID, whereas the user line
    // places them before it.
    std::string line = Field(display) + Field(cn) + Field(description) + Field(BraceValue(dn)) +
                       Field(TextField(context, row, "dNSHostName")) + Field(TextField(context, row, "name")) +
                       Field(TextField(context, row, "managedBy")) + Field(state) +
                       Field(sid ? FormatSidColumn(*sid) : "") + Field(context.dotted_domain) +
                       Field(changed ? FormatUtcTimeColumn(*changed) : "") +
                       Field(ParentGuidField(context, row, search, dn)) + "\n";
    // Unlike the user scan, clean_flag is not set around this write.
    Count(context, WriteOutputLine(context, line));
    if (walk.trace) {
      WriteTrace(context, Cp1251("Получили данные ") + Field(display) + Field(cn) + Field(description) + "\n");
    }
    if (context.write_error != 0) break;
  }
  bool complete = Finish(walk, *cursor);
  if (walk.trace) WriteTraceCp1251(context, "Выход из процедуры FindAllComputersWithoutGC\n");
  return complete;
}

std::string GetADObjectsListForNode(ToolsContext& context, const std::string& domain_text, const std::string& node,
                                    int kind, int disabled_flag) {
  std::string result;
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  context.ResetCallState(true);
  const bool trace = context.IsTraceEnabled();
  if (trace) {
    WriteTrace(context, "!\n");
    WriteTrace(context, "GetADObjectsListForNode Start...\n");
    WriteTrace(context, "Input param1 - " + domain_text + "\n");
    WriteTrace(context, "Input param2 - " + node + "\n");
  }
  if (!CreateOutputFile(context, result)) {
    if (trace) WriteTrace(context, "Error - not created output file\n");
    return result;
  }
  // The domain text is converted from the boundary code page, then DefineDomainNames gives the
  // three name forms and a status.
  DomainNames names = DefineDomainNames(context, FromBoundary(domain_text, context.CodePage()));
  context.wide_dotted_domain = names.wide_dotted;
  context.dotted_domain = names.dotted;
  context.short_domain = names.short_name;
  std::string status = names.status;
  // The directory error is traced only for the no-root status.
  if (trace && status == status::kNoRootObject) TraceDirectoryError(context);
  // A lookup with no status but no dotted name still stops the call, as kNoDomainName.
  if (status.empty() && context.wide_dotted_domain.empty()) status = status::kNoDomainName;
  if (status.empty()) {
    std::unique_ptr<directory::DirectorySession> search = context.Directory().Open(context.wide_dotted_domain);
    if (!search) {
      status = status::kNoSearchObject;
      if (trace) TraceDirectoryError(context);
    } else {
      // Any other kind runs no search and counts as complete, which gives success and a file
      // without account lines.
      bool complete = kind == kComputers ? FindAllComputersWithoutGC(context, node, *search, disabled_flag)
                      : kind == kUsers   ? ScanADUsersListForNode(context, node, *search, disabled_flag)
                                         : true;
      // An incomplete scan is answered as kNoSearchObject, though the lines it wrote stay in the
      // file.
      if (!complete) status = status::kNoSearchObject;
    }
  }
  // Success is the default only when no earlier step set a status.
  if (status.empty()) status = status::kSuccess;
  result = ResultText(context, status);
  if (trace) {
    // The count is traced under the label "Users" for either kind.
    WriteTrace(context, "Users " + platform::FormatUnsigned(context.line_count) + "\n");
    CopyOutputFileForTrace(context);
    WriteTrace(context, "Output parameter - " + result + "\n");
    WriteTrace(context, "GetADObjectsListForNode End\n");
  }
  return result;
}

}  // namespace fnk::tools
