#pragma once
// The steps that begin and end every list call of the user parameter and
// field-set exports: trace start lines, the result file, the domain of the
// call, the result text and the trace end lines.
#include <string>
#include <vector>

#include "fnk/directory/search_cursor.hpp"

namespace fnk::tools {

class ToolsContext;

// Reads the rest of a search that is expected to give a row or two, rather
// than abandoning it: an abandon followed at once by the next request waits
// for the server's delayed acknowledgement.
void DrainRows(directory::SearchCursor& cursor);

// Resets the call state, traces "!", the start line and "Input paramN - …",
// and creates the result file; false with the failure text in *answer.
bool BeginListCall(ToolsContext& context, const char* start_line, const std::vector<std::string>& params,
                   std::string& answer);

// Names the domain of the call in the context; false with the status
// ("11", "15") when it cannot be named.
bool DomainOfCall(ToolsContext& context, const std::string& domain_text, std::string& status,
                  std::string& ldap_path);

// The result text of the status (empty: "0"; "0" with no line and
// no_line_status given: that status); traces the copy of the result and the
// end lines.
std::string EndListCall(ToolsContext& context, std::string status, const char* no_line_status, const char* end_line);

}  // namespace fnk::tools
