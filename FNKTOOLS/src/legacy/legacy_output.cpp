#include "legacy/legacy_output.hpp"

#include "core/result_text.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/temp_path.hpp"
#include "fnk/platform/text_mode.hpp"
#include "text/guid_text.hpp"

namespace fnk::tools {

std::string g_LegacyOutputPath;
std::int32_t g_LegacyLineCount = 0;
std::string g_LegacyTempFolder;

bool CreateLegacyOutputFile(platform::CodePage page, std::string& result) {
  g_LegacyLineCount = 0;
  result.clear();
  int error = 0;
  const std::string folder = g_LegacyTempFolder.empty() ? platform::TempPath(&error) : g_LegacyTempFolder;
  g_LegacyOutputPath = folder.empty() ? std::string() : platform::TempFileName(folder, MakeGuidText(), 0, &error);
  if (!g_LegacyOutputPath.empty()) return true;
  result = OutputFileFailedText(error, platform::ToBoundary(g_LegacyOutputPath, page), 0);
  return false;
}

bool WriteLegacyOutputLine(const std::string& text) {
  return platform::AppendTextMode(g_LegacyOutputPath, text) == 0;
}

std::string LegacyResultText(const std::string& status, platform::CodePage page) {
  return ResultText(status, platform::ToBoundary(g_LegacyOutputPath, page),
                    static_cast<std::uint32_t>(g_LegacyLineCount < 0 ? 0 : g_LegacyLineCount));
}

}  // namespace fnk::tools
