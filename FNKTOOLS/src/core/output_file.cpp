/*
 * Creates a call's result file and appends its lines. Both functions work on the output path and
 * write error held in the context, so CreateOutputFile must run before a call's first
 * WriteOutputLine.
 */
#include "core/output_file.hpp"

#include "fnk/platform/boundary_text.hpp"
#include "text/clean_rule.hpp"
#include "fnk/platform/temp_path.hpp"
#include "fnk/platform/text_mode.hpp"
#include "text/guid_text.hpp"
#include "core/result_text.hpp"
#include "core/tools_context.hpp"

namespace fnk::tools {

bool CreateOutputFile(ToolsContext& context, std::string& result) {
  result.clear();
  int error = 0;
  context.output_path = context.temp_folder.empty()
                            ? std::string()
                            : platform::TempFileName(context.temp_folder, MakeGuidText(), 0, &error);
  // With no temp folder, TempPath's result is dropped; only the error it sets feeds the failure
  // text.
  if (context.temp_folder.empty() && error == 0) platform::TempPath(&error);
  if (!context.output_path.empty()) return true;
  // On failure the output path is empty, so the text carries an empty file name and the current
  // line count.
  result = OutputFileFailedText(error, platform::ToBoundary(context.output_path, context.CodePage()),
                                context.line_count);
  return false;
}

bool WriteOutputLine(ToolsContext& context, std::string line) {
  if (context.write_error != 0) return false;
  if (context.clean_flag) CleanValue(line);
  // A nonzero error from AppendTextMode stays in the context, and each later call then returns
  // false before writing.
  context.write_error = platform::AppendTextMode(context.output_path, line);
  return context.write_error == 0;
}

}  // namespace fnk::tools
