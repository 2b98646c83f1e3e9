#pragma once
// A file's whole text read or replaced by name inside an open folder. A
// replacement is written to a new file in the same folder and renamed over
// the old one, so the old file stays whole when anything fails.
#include <cstddef>
#include <string>
#include <string_view>

namespace fnk::platform {

// The folder of a path opened for the *At functions (a link in the last part
// is not followed); -1 with errno on failure. The name is the path's last part.
int OpenParentFolder(const std::string& path, std::string& name);

// Reads a regular file of at most max_bytes. A missing file gives true and
// an empty text with *missing set. False (errno in *error) otherwise.
bool ReadFileAt(int folder, const std::string& name, std::string& text, std::size_t max_bytes, int* error = nullptr,
                bool* missing = nullptr);

// Replaces (or creates) the file with the text. The new file keeps the
// permission bits of the old one, else gets `mode`. A link or anything but a
// regular file in the name's place is refused. False (errno in *error) when
// the text did not reach the disk; the old file is then unchanged.
bool ReplaceFileAt(int folder, const std::string& name, std::string_view text, unsigned mode, int* error = nullptr);

}  // namespace fnk::platform
