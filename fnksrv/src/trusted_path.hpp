#pragma once
// Whether a program the service runs as root can be changed by anyone but root.
#include <string>
#include <sys/types.h>

namespace fnk::fnksrv {

// The first place on the way to the absolute `path` that a user other than root (or
// `owner`, for tests) could change: a folder above it, a link on the way, the file itself,
// or every place of the path that the links lead to. A folder others may write counts
// only when it is not sticky, or when the name below it does not exist yet or is not
// owned by root (or `owner`). A missing `path` (or folder) is checked up to the folder
// above it. "" when no such place exists.
std::string UntrustedPlace(const std::string& path, uid_t owner = 0);

}  // namespace fnk::fnksrv
