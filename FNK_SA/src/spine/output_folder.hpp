#pragma once
// The output folder FNK3.TMP in the temporary folder and the fixed names of
// the output files in it. CurrentOutputPath names the file of the operation
// in progress.
#include <cstddef>
#include <string>
#include <string_view>

#include "spine/output_file.hpp"

namespace fnk::sa {

inline constexpr std::size_t kMaxPath = 260;

// Opens the folder (created 0700 when missing, a link not followed) and
// checks what was opened: a directory of ours that neither group nor others
// may write; one that they may read or enter is made 0700. -1 when its path
// is too long, the temporary folder is unusable or the check fails.
int OpenOutputFolder(std::string& path);

// Opens the folder and names the file (prefix, number) in it and in
// CurrentOutputPath without touching the file. Not Ok (and CurrentOutputPath
// emptied) on failure or when the path has more than 259 characters.
OutputFile FormOutputFile(std::string_view prefix, unsigned number);

// FormOutputFile, then creates or truncates the file (mode 0600, a link is
// not followed, only a regular file is accepted). Not Ok on failure.
OutputFile PrepareOutputFile(std::string_view prefix, unsigned number);

// The path of the current operation's file ("" before the first).
const char* CurrentOutputPath();

}  // namespace fnk::sa
