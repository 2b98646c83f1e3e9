#pragma once
// A UNC path \\server\share\rest as the SMB URLs smb://server/share/rest
// (the whole path) and smb://server/share (its share). Every byte outside
// the unreserved URL characters is percent-encoded, so no part of the path
// can act as a user, a port or an option.
#include <string>
#include <string_view>

namespace fnk::tools {

struct DfsUrls {
  std::string share;  // smb://server/share
  std::string path;   // smb://server/share/rest (the share when no rest)
};

// False unless the path starts with "\\" and names a server and a share;
// the path is UTF-8.
bool DfsPathToUrls(std::string_view unc, DfsUrls& urls);

}  // namespace fnk::tools
