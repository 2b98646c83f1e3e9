#include "resources/resource_passes.hpp"

#include "fnk/platform/profile.hpp"
#include "resources/network_ini.hpp"
#include "resources/network_walk.hpp"
#include "spine/output_folder.hpp"

namespace fnk::sa {
namespace {

// An INI file larger than this is not read back.
constexpr std::size_t kMaxIniBytes = 16u << 20;

}  // namespace

std::string NetworkResourcesToIni(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new) {
  table.Clear();
  const std::string path = PrepareOutputFile("FN", 2);
  if (path.empty()) return {};
  platform::ProfileFile file(table.Page());
  file.ClearSection("NETWORK");
  NetworkWalk walk(enumerator, table, max_new);
  if (!walk.Run()) {
    file.Flush(path);
    return {};
  }
  WriteNetworkIni(table, file);
  return file.Flush(path) ? path : std::string();
}

int ContinueNetworkResourcesToIni(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new) {
  const std::string path = FormOutputFile("FN", 2);
  if (path.empty()) return 0;
  platform::ProfileFile file(table.Page());
  if (!file.Load(path, nullptr, kMaxIniBytes)) return 0;
  ReadNetworkIni(file, table);
  NetworkWalk walk(enumerator, table, max_new);
  const bool walked = walk.Run();
  WriteNetworkIni(table, file);
  const bool written = file.Flush(path);
  return walked && written ? walk.NewNodeCount() : 0;
}

}  // namespace fnk::sa
