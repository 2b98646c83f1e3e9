/*
 * Keeps the per-call state of the legacy calls in library-wide globals. CreateLegacyOutputFile
 * starts a call by zeroing the count and the write error and naming a new result file.
 * WriteLegacyOutputLine appends lines until the first failure, and LegacyResultText turns the
 * path, the count and any write error into the answer. Callers raise g_LegacyLineCount themselves;
 * nothing here increments it.
 */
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
int g_LegacyWriteError = 0;

bool CreateLegacyOutputFile(platform::CodePage page, std::string& result) {
  g_LegacyLineCount = 0;
  g_LegacyWriteError = 0;
  result.clear();
  int error = 0;
  // With no stored folder, the temporary folder is looked up now, and its error code goes into the
  // failure text.
  const std::string folder = g_LegacyTempFolder.empty() ? platform::TempPath(&error) : g_LegacyTempFolder;
  // A fresh GUID text is the base of the file name. An empty folder skips creation and leaves the
  // path empty, which the next line treats as failure.
  g_LegacyOutputPath = folder.empty() ? std::string() : platform::TempFileName(folder, MakeGuidText(), 0, &error);
  if (!g_LegacyOutputPath.empty()) return true;
  // The path is empty on this branch, so the failure text carries an empty path and a count of 0.
  result = OutputFileFailedText(error, platform::ToBoundary(g_LegacyOutputPath, page), 0);
  return false;
}

bool WriteLegacyOutputLine(const std::string& text) {
  // The first write error sticks, so later lines are dropped and the result reports that first
  // errno.
  if (g_LegacyWriteError != 0) return false;
  g_LegacyWriteError = platform::AppendTextMode(g_LegacyOutputPath, text);
  return g_LegacyWriteError == 0;
}

std::string LegacyResultText(const std::string& status, platform::CodePage page) {
  const std::string path = platform::ToBoundary(g_LegacyOutputPath, page);
  // A negative count is reported as 0 rather than wrapping to a large unsigned number.
  const auto count = static_cast<std::uint32_t>(g_LegacyLineCount < 0 ? 0 : g_LegacyLineCount);
  // A write error replaces the caller's status, keeping the lines counted so far.
  if (g_LegacyWriteError != 0) return OutputFileFailedText(g_LegacyWriteError, path, count);
  return ResultText(status, path, count);
}

}  // namespace fnk::tools
