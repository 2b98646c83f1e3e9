#pragma once
// The result text of the list exports: "{{status}}{{path}}{{count}}".
#include <cstdint>
#include <string>

namespace fnk::tools {

class ToolsContext;

// The path is already boundary text.
std::string ResultText(const std::string& status, const std::string& path, std::uint32_t count);

// The result text of the current call: its output path (converted to the
// boundary code page) and line count; "13-<errno>" in place of the status
// when a line of the call could not be written.
std::string ResultText(const ToolsContext& context, const std::string& status);

// "{{13-<errno>}}{{path}}{{count}}": the result file could not be created.
std::string OutputFileFailedText(int error, const std::string& path, std::uint32_t count);

}  // namespace fnk::tools
