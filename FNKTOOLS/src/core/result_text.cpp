/*
 * Builds the "{{status}}{{path}}{{count}}" result text. The context overload converts the output
 * path to the boundary code page and puts a "13-<errno>" status in place of the caller's status
 * after a failed write.
 */
#include "core/result_text.hpp"

#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/number_format.hpp"
#include "core/tools_context.hpp"
#include "core/status_codes.hpp"

namespace fnk::tools {

std::string ResultText(const std::string& status, const std::string& path, std::uint32_t count) {
  return "{{" + status + "}}{{" + path + "}}{{" + platform::FormatUnsigned(count) + "}}";
}

std::string ResultText(const ToolsContext& context, const std::string& status) {
  const std::string path = platform::ToBoundary(context.output_path, context.CodePage());
  // A write error takes the place of the caller's status: errno 28 gives
  // "{{13-28}}{{path}}{{count}}".
  if (context.write_error != 0) return OutputFileFailedText(context.write_error, path, context.line_count);
  return ResultText(status, path, context.line_count);
}

std::string OutputFileFailedText(int error, const std::string& path, std::uint32_t count) {
  return ResultText(std::string(status::kNoOutputFile) + "-" + platform::FormatSigned(error), path, count);
}

}  // namespace fnk::tools
