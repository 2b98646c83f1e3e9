#pragma once
// The diagnostic trace: on when "fnktoolsTrace.flg" lies beside the host
// program's executable when the library is loaded. Each directory call
// writes a new "_A" temporary file and leaves an "_A" copy of its result.
#include <string>
#include <string_view>

namespace fnk::tools {

class ToolsContext;

inline constexpr const char g_TraceFlagFileName[] = "fnktoolsTrace.flg";

// True when a file of that name exists in the folder of /proc/self/exe.
bool IsTraceFlagFilePresent(const std::string& name);

// A new, empty "_A" file becomes the trace path; when none can be made the
// trace path stays as it was.
void CreateTraceFile(ToolsContext& context);

// Appends a line to the calling thread's trace file (text mode): a
// structure scan's own when the thread's key has one, else the context's
// (never on a worker); nothing without one. Callers test IsTraceEnabled first.
void WriteTrace(ToolsContext& context, std::string_view line);

// The same for a line given in UTF-8 that the trace keeps in Windows-1251.
void WriteTraceCp1251(ToolsContext& context, std::string_view utf8_line);

// With tracing on: copies the calling thread's result file (chosen like the
// trace file) to a new "_A" file.
void CopyOutputFileForTrace(ToolsContext& context);

// Traces why the directory could not be opened ("11", "12"), when known.
void TraceDirectoryError(ToolsContext& context);

}  // namespace fnk::tools
