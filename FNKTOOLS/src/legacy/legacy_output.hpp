#pragma once
// The result file, its line count and the result text of the legacy calls:
// library-wide values of their own, overwritten by each call.
#include <cstdint>
#include <string>

#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

extern std::string g_LegacyOutputPath;  // UTF-8 path of the current or last result file
extern std::int32_t g_LegacyLineCount;
extern int g_LegacyWriteError;  // errno of the first text the current call could not write

// The folder of the legacy result files: the library's temporary folder as
// it was found at load; empty: the temporary folder of the moment.
extern std::string g_LegacyTempFolder;

// Zeroes the count and makes a new result file (created exclusively). False
// with "{{13-<errno>}}{{path}}{{0}}" in *result when it cannot be made.
bool CreateLegacyOutputFile(platform::CodePage page, std::string& result);

// Appends the text in text mode; true when it was written. Neither cleans
// nor counts. After a text that could not be written none is written.
bool WriteLegacyOutputLine(const std::string& text);

// "{{status}}{{path}}{{count}}" of the current call; "13-<errno>" in place
// of the status when a text of the call could not be written.
std::string LegacyResultText(const std::string& status, platform::CodePage page);

}  // namespace fnk::tools
