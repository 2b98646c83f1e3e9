// Exports of the network resources: thin guards over the C++ code.
#include "fnk_sa.h"

#include <memory>

#include "fnk/platform/codepage.hpp"
#include "resources/resource_passes.hpp"
#include "resources/smb_enumerator.hpp"
#include "spine/export_lock.hpp"

namespace {

// The library's table of recorded resources, made at the first pass (under the export lock).
fnk::sa::NetworkNodeTable& NodeTable(fnk::platform::CodePage page) {
  static std::unique_ptr<fnk::sa::NetworkNodeTable> table;
  if (!table || table->Page() != page) table = std::make_unique<fnk::sa::NetworkNodeTable>(page);
  return *table;
}

}  // namespace

extern "C" {

const char* GetWindowsNetworkResToINI(int maxNew) {
  return fnk::sa::ExclusiveText([&] {
    const auto page = fnk::platform::CodePageFromEnvironment();
    fnk::sa::SmbEnumerator smb(fnk::platform::SmbClientOptionsFromEnvironment(), page);
    return fnk::sa::NetworkResourcesToIni(smb, NodeTable(page), maxNew);
  });
}

int GetNextWindowsNetworkResToINI(int maxNew) {
  return fnk::sa::ExclusiveNumber(
      [&] {
        const auto page = fnk::platform::CodePageFromEnvironment();
        fnk::sa::SmbEnumerator smb(fnk::platform::SmbClientOptionsFromEnvironment(), page);
        return fnk::sa::ContinueNetworkResourcesToIni(smb, NodeTable(page), maxNew);
      },
      0);
}

}  // extern "C"
