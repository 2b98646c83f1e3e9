/*
 * Reads the mandatory and optional attribute names of the user and computer schema classes into
 * one list, and answers a status text. With in_memory the list stays in memory; otherwise it is
 * also written as lines of a new result file. Attributes are read only when the domain check
 * succeeds and domain names can be defined from the search object that check opened. Trace lines
 * bracket the call when tracing is on.
 */
#include "fieldsets/schema_attributes.hpp"

#include "core/output_file.hpp"
#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "domains/domain_names.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/platform/ascii.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "network/default_domain.hpp"

namespace fnk::tools {
namespace {

void CollectClassAttributes(ToolsContext& context, directory::DirectorySession& session, int kind,
                            const char* class_name, std::vector<FieldListEntry>& list) {
  directory::ClassAttributes attributes;
  // If a class cannot be read nothing of it is added, and no error is passed on.
  if (!context.Directory().ReadClassAttributes(session, class_name, attributes)) return;
  for (const auto* names : {&attributes.mandatory, &attributes.optional}) {
    for (const std::string& name : *names) {
      FieldListEntry entry;
      entry.kind = kind;
      // Names are converted to the boundary code page and upper-cased after conversion, so they
      // compare against boundary-page text such as the override macros.
      entry.name = platform::ToBoundary(name, context.CodePage());
      entry.upper_name = platform::AsciiUpper(entry.name);
      list.push_back(std::move(entry));
    }
  }
}

}  // namespace

bool IsADSystemInfoAvailable(DefaultDomain& domain) { return !domain.ShortName().empty(); }

std::string Get_user_computer_attributes_list(ToolsContext& context, DefaultDomain& domain, bool in_memory,
                                              std::vector<FieldListEntry>& list) {
  std::string answer;
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  // The deadline lives for the whole call, and the call state is reset before the list is cleared.
  context.ResetCallState(true);
  list.clear();
  const bool trace = context.IsTraceEnabled();
  if (trace) {
    WriteTrace(context, "!\n");
    WriteTrace(context, "Get_user_computer_attributes_list Start ...\n");
  }
  if (!in_memory) {
    // When the result file cannot be made, the answer CreateOutputFile filled is returned at once,
    // with the list empty.
    if (!CreateOutputFile(context, answer)) {
      if (trace) WriteTrace(context, "Error - not created output file\n");
      return answer;
    }
  } else {
    context.output_path.clear();
  }
  std::string status;
  if (!IsADSystemInfoAvailable(domain)) {
    status = status::kNotInDomain;
  } else {
    // The names come from the naming context of the search object that the
    // check opened; without one the root object is read for them.
    directory::DirectorySession* session = domain.Session();
    DomainNames names = session ? DefineDomainNames(context, "", &session->NamingContext())
                                : DefineDomainNames(context, "");
    // An error status or an empty dotted name drops the session, so no attributes are read; the
    // status still ends as success, with an empty list.
    if (!names.status.empty() || names.wide_dotted.empty()) session = nullptr;
    if (session) {
      CollectClassAttributes(context, *session, 1, "user", list);
      CollectClassAttributes(context, *session, 2, "computer", list);
    } else if (trace) {
      TraceDirectoryError(context);
    }
    // In memory the line count is the list size; with a file only lines written successfully are
    // counted, and writing stops at the first write error.
    if (in_memory) context.line_count = static_cast<std::uint32_t>(list.size());
    for (std::size_t i = 0; !in_memory && i < list.size() && context.write_error == 0; ++i) {
      const FieldListEntry& entry = list[i];
      // Kind 1 is written as USER and anything else as COMPUTER.
      if (WriteOutputLine(context, "{{" + entry.name + "}}{{" + (entry.kind == 1 ? "USER" : "COMPUTER") + "}}\n")) {
        ++context.line_count;
      }
    }
  }
  // Only "not in a domain" changes the status here; a missing session or failed writes still
  // answer success.
  if (status.empty()) status = status::kSuccess;
  answer = ResultText(context, status);
  if (trace) {
    if (!in_memory) CopyOutputFileForTrace(context);
    WriteTrace(context, "Output parameter - " + answer + "\n");
    WriteTrace(context, "Get_user_computer_attributes_list End\n");
  }
  return answer;
}

}  // namespace fnk::tools
