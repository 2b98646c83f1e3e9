#pragma once
// The DFS test of a UNC path over SMB.
#include <string>

namespace fnk::tools {

// 0 when the path's share reports DFS and the whole path answers a stat;
// 1 otherwise (also for a path that is not \\server\share...). The path is
// UTF-8. The caller's Kerberos credentials are used when there are any,
// else the guest account.
int TestDfsShareWorker(const std::string& unc_path);

}  // namespace fnk::tools
