/*
 * Two passes over one output file: the first clears the table, walks and writes a fresh NETWORK
 * section; the continuation reloads that section into the table, walks again so only unseen
 * resources are added, and rewrites the file.
 */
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
  const OutputFile out = PrepareOutputFile("FN", 2);
  if (!out.Ok()) return {};
  platform::ProfileFile file(table.Page());
  file.ClearSection("NETWORK");
  NetworkWalk walk(enumerator, table, max_new);
  if (!walk.Run()) {
    // The file is still written, with its NETWORK section cleared, before the failure is reported.
    file.FlushAt(out.Folder(), out.Name());
    return {};
  }
  WriteNetworkIni(table, file);
  return file.FlushAt(out.Folder(), out.Name()) ? out.Path() : std::string();
}

int ContinueNetworkResourcesToIni(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new) {
  const OutputFile out = FormOutputFile("FN", 2);
  if (!out.Ok()) return 0;
  platform::ProfileFile file(table.Page());
  if (!file.LoadAt(out.Folder(), out.Name(), nullptr, kMaxIniBytes)) return 0;
  ReadNetworkIni(file, table);
  NetworkWalk walk(enumerator, table, max_new);
  const bool walked = walk.Run();
  // The table is written back even when the walk failed, so the records read in are kept; the
  // count is returned only if both steps succeeded.
  WriteNetworkIni(table, file);
  const bool written = file.FlushAt(out.Folder(), out.Name());
  return walked && written ? walk.NewNodeCount() : 0;
}

}  // namespace fnk::sa
