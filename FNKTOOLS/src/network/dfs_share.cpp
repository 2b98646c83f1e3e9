/*
 * Turns the UNC path into share and path URLs and opens an SMB client capped at SMB3, using
 * Kerberos only when the default cache holds a principal. It answers 0 only when the share's flags
 * carry the DFS feature bit and the whole path exists.
 */
#include "network/dfs_share.hpp"

#include <libsmbclient.h>

#include "fnk/platform/smb_client.hpp"
#include "network/dfs_path.hpp"
#include "network/kerberos_principal.hpp"

namespace fnk::tools {

int TestDfsShareWorker(const std::string& unc_path) {
  DfsUrls urls;
  if (!DfsPathToUrls(unc_path, urls)) return 1;
  platform::SmbClientOptions options = platform::SmbClientOptionsFromEnvironment();
  options.max_protocol = "SMB3";
  options.use_kerberos = !DefaultCachePrincipal().empty();
  auto client = platform::SmbClient::Open(options);
  if (!client) return 1;
  unsigned long flags = 0;
  if (!client->ShareFlags(urls.share, flags) || (flags & SMBC_VFS_FEATURE_DFS) == 0) return 1;
  return client->Exists(urls.path) ? 0 : 1;
}

}  // namespace fnk::tools
