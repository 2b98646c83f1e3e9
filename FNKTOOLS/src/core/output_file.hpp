#pragma once
// The result file of a call: created exclusively in the temporary folder,
// then appended one line at a time in text mode (LF becomes CR LF).
#include <string>
#include <string_view>

namespace fnk::tools {

class ToolsContext;

// Makes the result file and stores its path as the output path. False with
// the "13-<errno>" result text in *result when it cannot be created.
bool CreateOutputFile(ToolsContext& context, std::string& result);

// Appends a line (cleaned first when the clean flag is on); false when it
// could not be written. Does not count. The first line that cannot be
// written sets the call's write error; no line is written after it, so the
// file holds whole lines only, up to there.
bool WriteOutputLine(ToolsContext& context, std::string line);

}  // namespace fnk::tools
