// UNC paths as SMB URLs: no accepted path gives a URL whose server part
// holds a user, a port or a path of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/dfs_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string unc(reinterpret_cast<const char*>(data), size);
  fnk::tools::DfsUrls urls;
  if (!fnk::tools::DfsPathToUrls(unc, urls)) return 0;
  const std::string prefix = "smb://";
  if (urls.share.compare(0, prefix.size(), prefix) != 0) std::abort();
  std::string rest = urls.share.substr(prefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) std::abort();
  if (rest.find_first_of("@:;?#\\ ") != std::string::npos) std::abort();
  if (rest.find('/', slash + 1) != std::string::npos) std::abort();
  if (urls.path.compare(0, urls.share.size(), urls.share) != 0) std::abort();
  if (urls.path.find_first_of("?#\\ ") != std::string::npos) std::abort();
  return 0;
}
