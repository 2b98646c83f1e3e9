#include "network/dfs_share.hpp"

#include "network/dfs_path.hpp"

namespace fnk::tools {

int TestDfsShareWorker(const std::string& unc_path) {
  DfsUrls urls;
  if (!DfsPathToUrls(unc_path, urls)) return 1;
  return 1;
}

}  // namespace fnk::tools
