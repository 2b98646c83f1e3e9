#include "core/tools_context.hpp"

#include "fnk/platform/temp_path.hpp"
#include "core/trace.hpp"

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
  GetTempPath();
  if (trace_enabled_ && new_trace_file) CreateTraceFile(*this);
}

}  // namespace fnk::tools
