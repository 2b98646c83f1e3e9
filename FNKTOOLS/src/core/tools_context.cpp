/*
 * The constructor takes ownership of the directory provider and fills the temp folder.
 * ResetCallState clears a call's domain names and counters and can open a new trace file.
 */
#include "core/tools_context.hpp"

#include "fnk/platform/temp_path.hpp"
#include "core/trace.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {

ToolsContext::ToolsContext(std::unique_ptr<directory::DirectoryProvider> provider, platform::CodePage page)
    : provider_(std::move(provider)), code_page_(page) {
  GetTempPath();
}

void ToolsContext::GetTempPath() {
  if (temp_folder.empty()) temp_folder = platform::TempPath();
}

void ToolsContext::ResetCallState(const bool& new_trace_file) {
  wide_dotted_domain.clear();
  dotted_domain.clear();
  short_domain.clear();
  line_count = 0;
  write_error = 0;
  GetTempPath();
  if (trace_enabled_ && new_trace_file) CreateTraceFile(*this);
  // The code page warning is written again at each reset, so each call's trace carries it.
  if (trace_enabled_ && !unknown_code_page.empty()) {
    WriteTrace(*this, "Unknown FNK_CODEPAGE value [" + ValueText(unknown_code_page, code_page_) + "]: UTF-8 used\n");
  }
}

}  // namespace fnk::tools
