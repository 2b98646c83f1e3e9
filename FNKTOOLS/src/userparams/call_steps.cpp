/*
 * Shared first and last steps of the list calls. BeginListCall must run first, since it resets the
 * call state and creates the result file. DomainOfCall then stores the three domain names in the
 * context and hands back the LDAP path. EndListCall runs last, after the lines have been counted
 * into context.line_count, and turns the status into the result text.
 */
#include "userparams/call_steps.hpp"

#include "core/output_file.hpp"
#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "domains/domain_names.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/number_format.hpp"

namespace fnk::tools {

void DrainRows(directory::SearchCursor& cursor) {
  directory::Entry rest;
  // Calls Next at most 64 times and stops early once the cursor has no more rows; the rows read
  // are thrown away.
  for (int rows = 0; rows < 64 && cursor.Next(rest);) ++rows;
}

bool BeginListCall(ToolsContext& context, const char* start_line, const std::vector<std::string>& params,
                   std::string& answer) {
  context.ResetCallState(true);
  const bool trace = context.IsTraceEnabled();
  if (trace) {
    WriteTrace(context, "!\n");
    WriteTrace(context, start_line);
    // Params are numbered from 1; the worker passes the domain, the name list and the SID list in
    // that order.
    for (std::size_t i = 0; i < params.size(); ++i) {
      WriteTrace(context, "Input param" + platform::FormatUnsigned(static_cast<std::uint32_t>(i + 1)) + " - " +
                              params[i] + "\n");
    }
  }
  // On failure CreateOutputFile has already put the failure text into answer, so the caller
  // returns it unchanged.
  if (CreateOutputFile(context, answer)) return true;
  if (trace) WriteTrace(context, "Error - not created output file\n");
  return false;
}

bool DomainOfCall(ToolsContext& context, const std::string& domain_text, std::string& status,
                  std::string& ldap_path) {
  DomainNames names = DefineDomainNames(context, platform::FromBoundary(domain_text, context.CodePage()));
  context.wide_dotted_domain = names.wide_dotted;
  context.dotted_domain = names.dotted;
  context.short_domain = names.short_name;
  ldap_path = names.ldap_path;
  status = names.status;
  if (context.IsTraceEnabled() && status == status::kNoRootObject) TraceDirectoryError(context);
  // Names that come back without a status but with an empty wide dotted name still fail, with
  // kNoDomainName.
  if (status.empty() && context.wide_dotted_domain.empty()) status = status::kNoDomainName;
  return status.empty();
}

std::string EndListCall(ToolsContext& context, std::string status, const char* no_line_status, const char* end_line) {
  // Example: an empty status becomes success; success with line_count 0 and a no_line_status given
  // becomes that status, which is how a list with no found user ends "17" in the tests.
  if (status.empty()) status = status::kSuccess;
  if (no_line_status && status == status::kSuccess && context.line_count == 0) status = no_line_status;
  std::string answer = ResultText(context, status);
  if (context.IsTraceEnabled()) {
    // The output file is copied into the trace before the output parameter line and the end line
    // are written.
    CopyOutputFileForTrace(context);
    WriteTrace(context, "Output parameter - " + answer + "\n");
    WriteTrace(context, end_line);
  }
  return answer;
}

}  // namespace fnk::tools
