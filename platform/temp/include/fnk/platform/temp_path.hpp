#pragma once
// The user's temporary folder and the temporary-name scheme.
#include <string>
#include <string_view>

namespace fnk::platform {

// $TMPDIR when it is set, absolute and a directory; otherwise the private
// folder /tmp/fnk-<uid>/ (created 0700, checked: a real directory owned by
// us with no group or other access); when that folder is not ours, a
// private folder made beside it with mkdtemp ("/tmp/fnk-<uid>.XXXXXX"), the
// same for the rest of the process. Always ends with "/". Empty on failure,
// with *error set to errno.
std::string TempPath(int* error = nullptr);

// folder + first three characters of prefix + number in upper-case hex + ".TMP".
// number 0: a free number is chosen and the file created exclusively (mode
// 0600, no link followed). Otherwise the name is only formed.
// Empty on failure, with *error set to errno.
std::string TempFileName(std::string_view folder, std::string_view prefix, unsigned number,
                         int* error = nullptr);

}  // namespace fnk::platform
