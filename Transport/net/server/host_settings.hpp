#pragma once
// The exports that do not need a running transport: the temporary
// directory, deleting files, the log path and level.
#include <string_view>

namespace transport {

// An existing directory becomes TempDir; anything else is logged at level 0.
void SetTempPath(std::string_view directory);
// Removes each "|"-separated path that exists (a file or an empty directory).
void DeleteFiles(std::string_view list);
// 0, or 1 when the log's folder can be neither found nor created.
int SetLogPathResult(std::string_view path);
// 0, or 1 (and no change) for a level above 3.
int SetLogLevelResult(unsigned level);

}  // namespace transport
