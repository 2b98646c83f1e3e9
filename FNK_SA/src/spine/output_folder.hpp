#pragma once
// The output folder FNK3.TMP in the temporary folder and the fixed names of
// the output files in it. CurrentOutputPath names the file of the operation
// in progress.
#include <cstddef>
#include <string>
#include <string_view>

namespace fnk::sa {

inline constexpr std::size_t kMaxPath = 260;

// The folder, created 0700 when missing. "" when its path is too long, when it
// is not a directory of ours without group or other access (a file or a link
// in its place), or when the temporary folder is unusable.
std::string OutputFolder();

// Names the file (prefix, number) in the output folder in CurrentOutputPath
// without touching it. "" (and CurrentOutputPath emptied) on failure or when
// the path has more than 259 characters.
std::string FormOutputFile(std::string_view prefix, unsigned number);

// FormOutputFile, then creates or truncates the file (mode 0600, a link is
// not followed, only a regular file is accepted). "" on failure.
std::string PrepareOutputFile(std::string_view prefix, unsigned number);

// The path of the current operation's file ("" before the first).
const char* CurrentOutputPath();

}  // namespace fnk::sa
