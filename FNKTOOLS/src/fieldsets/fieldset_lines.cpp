/*
 * Writes field-set list lines: one TAB-separated line per user found by SID, or one line of braced
 * values per computer under a node. Both paths first check that the set is usable and ask the
 * directory only for the attribute names in the set's array. They copy each returned value into
 * the column at the same array position, then build each field's text by expanding its format over
 * its own columns. The Domain field instead takes the domain of the call. A written line adds to
 * the context's line count, and a write error ends the loop.
 */
#include "fieldsets/fieldset_lines.hpp"

#include <algorithm>

#include "core/output_file.hpp"
#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "domains/domain_names.hpp"
#include "domains/global_ds.hpp"
#include "domains/parent_guid.hpp"
#include "fieldsets/field_set.hpp"
#include "fieldsets/field_sets.hpp"
#include "fieldsets/macro_form.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/codepage.hpp"
#include "fnk/platform/number_format.hpp"
#include "lists/node_objects.hpp"
#include "paths/guid_list.hpp"
#include "text/brace_value.hpp"
#include "text/clean_rule.hpp"
#include "text/column_format.hpp"
#include "userparams/call_steps.hpp"
#include "userparams/sid_string.hpp"
#include "userparams/user_filter.hpp"

namespace fnk::tools {
namespace {

using directory::Column;
using directory::Entry;

// The attributes asked of the directory: the array less names that are
// not attribute names (those read as absent).
std::vector<std::string> Requested(const FieldSet& set) {
  std::vector<std::string> names;
  // Keeps the first occurrence of each name in array order. For example, array CN, MAIL, CN asks
  // for CN and MAIL, as long as both pass IsAttributeName.
  for (const std::string& name : set.array) {
    if (IsAttributeName(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The column of array position i, when the row holds a value of it.
const Column* Read(const FieldSet& set, const Entry& row, std::size_t i) {
  // Names that fail IsAttributeName, and attributes returned without any value, both read as
  // absent, so that column's value stays empty.
  if (!IsAttributeName(set.array[i])) return nullptr;
  const Column* column = row.Find(set.array[i]);
  return column && !column->values.empty() ? column : nullptr;
}

class UserFsetLines {
 public:
  UserFsetLines(ToolsContext& context, FieldSet& set) : context_(context), set_(set), trace_(context.IsTraceEnabled()) {}

  void OneIdentifier(directory::DirectorySession& search, const std::string& token) {
    Trace1251("Вход в процедуру GetADOneUserProperty_fset\n");
    Trace("User name - \n");
    Trace1251("GetADOneUserProperty - точка 1-1-1\n");
    // A token that is not a SID string writes nothing and leaves the line count unchanged.
    std::optional<std::string> sid = ParseStringSid(token);
    if (!sid) return;
    Trace("len - " + platform::FormatUnsigned(static_cast<std::uint32_t>(sid->size())) + "\n");
    // The loop body only traces, two lines per byte of the SID, and runs only when tracing is on.
    for (std::size_t i = 0; trace_ && i < sid->size(); ++i) {
      Trace1251("GetADOneUserProperty - точка 1-1-5\n");
      Trace1251("GetADOneUserProperty - точка 1-1-6\n");
    }
    const std::string escaped = EscapeSidBytes(*sid);
    Trace("ObjectSID - [" + escaped + "]\n");
    Trace1251("GetADOneUserProperty - точка 1\n");
    if (FindUserByName_fset(search, escaped)) {
      Trace1251("GetADOneUserProperty_fset - точка 2\n");
      // The count grows only when the line was actually written.
      if (Save_user_data_to_file()) ++context_.line_count;
    }
    Trace1251("Выход из процедуры GetADOneUserProperty\n");
  }

 private:
  void Trace(const std::string& line) {
    if (trace_) WriteTrace(context_, line);
  }
  void Trace1251(const char* line) {
    if (trace_) WriteTraceCp1251(context_, line);
  }

  bool FindUserByName_fset(directory::DirectorySession& search, const std::string& escaped) {
    Trace1251("Вход в процедуру FindUserByName_fset\n");
    Trace("Debug 1\n");
    directory::SearchRequest request;
    request.filter = UserFilterBySid(escaped);
    // An empty filter means no search at all.
    if (request.filter.empty()) {
      Trace("Return 2\n");
      return false;
    }
    request.attributes = Requested(set_);
    Entry row;
    bool any = false;
    {
      auto cursor = search.Search(request);
      any = cursor->Next(row);
      if (any) DrainRows(*cursor);
      // A failed search and a search with no match both return false, but only the failure writes
      // the Return 4 trace.
      if (!any && cursor->Failed()) {
        Trace("Return 4\n");
        Trace1251("Выход из процедуры FindUserByName\n");
        return false;
      }
    }
    if (!any) {
      Trace("Return 3-3\n");
      Trace1251("Выход из процедуры FindUserByName\n");
      return false;
    }
    // Values of the previous user are cleared first, so attributes this user lacks come out empty.
    set_.ClearColumnValues();
    bool found = false;
    // Column i takes the value of array position i. The bound on both sizes keeps a stale array
    // from indexing past the columns.
    for (std::size_t i = 0; i < set_.array.size() && i < set_.columns.size(); ++i) {
      const Column* column = Read(set_, row, i);
      if (!column) continue;
      found = true;
      set_.columns[i].value = FormatColumn(*column, context_.CodePage());
    }
    Trace1251("Выход из процедуры FindUserByName\n");
    // The result is true only when at least one column got a value. A user with none of the asked
    // attributes writes no line.
    return found;
  }

  bool Save_user_data_to_file() {
    Trace("Save_user_data_to_file Start ...\n");
    std::string line;
    for (std::size_t i = 0; i < set_.defs.size(); ++i) {
      const FieldDef& def = set_.defs[i];
      Trace("Column index - " + platform::FormatUnsigned(static_cast<std::uint32_t>(i)) + " (id - " +
            platform::FormatSigned(def.id) + ")\n");
      // The Domain field ignores its cn column and takes the short domain of the call. The trace
      // pointer also acts as the switch for FieldText's tracing.
      std::string text = def.domain && def.attribute == "Domain" ? context_.short_domain
                                                                : FieldText(set_, i, trace_ ? &context_ : nullptr);
      // Tabs inside a value become spaces so the line keeps one TAB per field boundary. For
      // example, "a\tb" is written as "a b".
      std::replace(text.begin(), text.end(), '\t', ' ');
      line += (i ? "\t" : "") + text;
    }
    line += "\n";
    // The clean flag is set only for the length of this write.
    context_.clean_flag = true;
    bool written = WriteOutputLine(context_, line);
    context_.clean_flag = false;
    Trace("Save_user_data_to_file End\n");
    return written;
  }

  ToolsContext& context_;
  FieldSet& set_;
  bool trace_;
};

// Array positions of the computers walk.
struct Positions {
  // A value of -1 means the attribute is not in the array.
  int parent_guid = -1, account_control = -1, distinguished_name = -1;
};

Positions FindPositions(const FieldSet& set) {
  Positions p;
  for (std::size_t i = 0; i < set.array.size(); ++i) {
    const std::string& name = set.array[i];
    // When a name appears more than once, the last position wins.
    if (name == "PARENTGUID") p.parent_guid = static_cast<int>(i);
    if (name == "USERACCOUNTCONTROL") p.account_control = static_cast<int>(i);
    if (name == "DISTINGUISHEDNAME") p.distinguished_name = static_cast<int>(i);
  }
  return p;
}

// False when the walk ended on an error.
bool FindAllComputersWithoutGC_fset(ToolsContext& context, FieldSet& set, const std::string& node,
                                    directory::DirectorySession& search, int disabled_flag) {
  const bool trace = context.IsTraceEnabled();
  if (trace) WriteTraceCp1251(context, "Вход в процедуру FindAllComputersWithoutGC\n");
  directory::SearchRequest request;
  request.filter = "(&(objectCategory=computer)(objectClass=computer))";
  if (trace) WriteTrace(context, "1\n");
  request.attributes = Requested(set);
  // Results are asked for in pages of 1000 rows.
  request.page_size = 1000;
  if (trace) WriteTrace(context, "3\n");
  const Positions at = FindPositions(set);
  auto cursor = search.Search(request);
  Entry row;
  while (cursor->Next(row)) {
    // Values are cleared for each row, so a skipped or short row leaves nothing behind for the
    // next one.
    set.ClearColumnValues();
    if (at.account_control >= 0) {
      if (const Column* uac = Read(set, row, static_cast<std::size_t>(at.account_control))) {
        const std::uint32_t state = GetIntegerColumnValue(*uac);
        // Bit 2 of the account control value marks a disabled account. For example, 514 (512 + 2)
        // is skipped when disabled_flag is 0 and is otherwise shown as "Disable", while 512 gives
        // "Enable".
        if (disabled_flag == 0 && (state & 2u) != 0) continue;
        set.columns[static_cast<std::size_t>(at.account_control)].value = (state & 2u) ? "Disable" : "Enable";
      }
    }
    // Without a distinguished-name position, or without a value for it, every row is skipped.
    if (at.distinguished_name < 0) continue;
    const Column* dn = Read(set, row, static_cast<std::size_t>(at.distinguished_name));
    if (!dn) continue;
    std::string cleaned = FormatStringColumn(*dn, false, context.CodePage());
    CleanValue(cleaned);
    set.columns[static_cast<std::size_t>(at.distinguished_name)].value = cleaned;
    // The node test uses the row's own dn, not the cleaned value.
    if (!IsBelowNode(row.dn, node, context)) continue;
    bool read = false;
    for (std::size_t j = 0; j < set.array.size(); ++j) {
      // The two columns already filled are not overwritten with raw values.
      if (static_cast<int>(j) == at.account_control || static_cast<int>(j) == at.distinguished_name) continue;
      const Column* column = Read(set, row, j);
      if (!column) continue;
      read = true;
      set.columns[j].value = FormatColumn(*column, context.CodePage());
    }
    // The parent value is looked up for every row that got this far. It is stored after the loop,
    // so it replaces any ParentGuid value read from the directory.
    const std::string parent = Get_parent_node_guid(context, &search, row.dn, cleaned);
    if (at.parent_guid >= 0) set.columns[static_cast<std::size_t>(at.parent_guid)].value = parent;
    // A row with no other column value is not written, even when account control, distinguished
    // name and parent are set.
    if (!read) continue;
    if (trace) WriteTrace(context, "Save_computer_data_to_file Start ...\n");
    std::string line;
    for (std::size_t i = 0; i < set.defs.size(); ++i) {
      const FieldDef& def = set.defs[i];
      const std::string text = def.domain && def.attribute == "Domain" ? context.dotted_domain : FieldText(set, i);
      // Each field is wrapped in double braces after BraceValue, and the Domain field takes the
      // dotted domain of the call.
      line += "{{" + BraceValue(text) + "}}";
    }
    line += "\n";
    context.clean_flag = true;
    if (WriteOutputLine(context, line)) ++context.line_count;
    context.clean_flag = false;
    // A write error ends the walk, but the result still depends only on whether the cursor failed.
    if (context.write_error != 0) break;
  }
  if (trace) WriteTraceCp1251(context, "Выход из процедуры FindAllComputersWithoutGC\n");
  return !cursor->Failed();
}

}  // namespace

// The trace pointer also switches tracing on. Passing null writes no trace lines.
std::string FieldText(const FieldSet& set, std::size_t index, ToolsContext* trace) {
  const FieldDef& def = set.defs[index];
  if (trace) {
    WriteTrace(*trace, "Use_macros_for_users_data Start ...\n");
    WriteTrace(*trace, "strFormatted_string_upper_macros - " + def.format +
                           ", nColumn_ID - " + platform::FormatSigned(def.id) + "\n");
  }
  MacroValues values;
  // Pairs are gathered in column order from the columns whose field id matches, and ExpandFormat
  // fills the field's format from them.
  for (const FieldColumn& column : set.columns) {
    if (column.field_id != def.id) continue;
    values.emplace_back(column.attribute, column.value);
    // Only the first kMaxMacros pairs are traced, but every pair is used.
    if (trace && values.size() <= static_cast<std::size_t>(kMaxMacros)) {
      WriteTrace(*trace, "oneString_part - " + column.attribute + "\n");
      WriteTrace(*trace, "strField_value - " + column.value + "\n");
      WriteTrace(*trace, "Point 1 - ${" + column.attribute + "}$\n");
      WriteTrace(*trace, "Point 2\n");
      WriteTrace(*trace, "Cycle start\n");
      WriteTrace(*trace, "Cycle end\n");
    }
  }
  std::string text = ExpandFormat(def.format, values);
  if (trace) WriteTrace(*trace, "Use_macros_for_users_data End\n");
  return text;
}

std::string GetParametersForADUsersListWorker_fset(ToolsContext& context, FieldSet& users,
                                                   const std::string& domain_text, const std::string& sid_list,
                                                   int header_flag) {
  // An unusable set is answered with "{{23}}" before the deadline, the trace or the output are
  // touched.
  std::string answer = CheckFieldSet(users);
  if (!answer.empty()) return answer;
  // The deadline is built from the directory's limit and lives for the whole call.
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  const bool trace = context.IsTraceEnabled();
  if (!BeginListCall(context, "GetParametersForADUsersList Start...\n", {domain_text, "", sid_list}, answer)) {
    return answer;
  }
  // The header is written before the domain is resolved, so it appears even when the domain step
  // fails.
  if (header_flag == 1) WriteOutputLine(context, users.header);
  std::string status, ldap_path;
  if (DomainOfCall(context, domain_text, status, ldap_path)) {
    if (!ConnectToDomain(context, ldap_path) || !GlobalDS()) {
      status = status::kNoSearchObject;
      if (trace) TraceDirectoryError(context);
    } else {
      const std::vector<std::string> tokens = SplitBraceList(sid_list);
      if (trace) {
        // Only the first token is traced, or "(null)" when the list is empty.
        WriteTrace(context, "ObjectSID - " + (tokens.empty() ? std::string("(null)") : tokens[0]) + "\n");
        WriteTrace(context, "pGlobalDS - true\n");
      }
      UserFsetLines lines(context, users);
      for (const std::string& token : tokens) {
        if (context.write_error != 0) break;
        if (trace) WriteTrace(context, "GetADUsersPropertyDLL - point 1\n");
        lines.OneIdentifier(*GlobalDS(), token);
        // Success is set once any token is processed, even if it was not a SID or matched no user.
        // An empty token list keeps the status DomainOfCall left.
        status = status::kSuccess;
      }
    }
  }
  // kNoUserLine is the code handed to EndListCall for this list, alongside the status.
  return EndListCall(context, status, status::kNoUserLine, "GetParametersForADUsersList End\n");
}

std::string GetADObjectsListForNode_fset(ToolsContext& context, FieldSet& computers, const std::string& domain_text,
                                         const std::string& node, int disabled_flag) {
  std::string answer = CheckFieldSet(computers);
  if (!answer.empty()) return answer;
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  const bool trace = context.IsTraceEnabled();
  if (!BeginListCall(context, "GetADObjectsListForNode_fset Start...\n", {domain_text, node}, answer)) return answer;
  std::string status, ldap_path;
  if (DomainOfCall(context, domain_text, status, ldap_path)) {
    // The session is opened on the wide dotted domain of the call, without the global DS
    // connection the users list uses.
    std::unique_ptr<directory::DirectorySession> search = context.Directory().Open(context.wide_dotted_domain);
    if (!search) {
      status = status::kNoSearchObject;
      if (trace) TraceDirectoryError(context);
    } else if (!FindAllComputersWithoutGC_fset(context, computers, node, *search, disabled_flag)) {
      status = status::kNoSearchObject;
    }
  }
  // The trace reports the context's line count under the label Users, even for this computers
  // list.
  if (trace) WriteTrace(context, "Users " + platform::FormatUnsigned(context.line_count) + "\n");
  // No second code is handed to EndListCall for this list.
  return EndListCall(context, status, nullptr, "GetADObjectsListForNode_fset End\n");
}

}  // namespace fnk::tools
