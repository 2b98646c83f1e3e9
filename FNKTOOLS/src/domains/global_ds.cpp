#include "domains/global_ds.hpp"

#include <cstdint>
#include <memory>

#include "fnk/platform/number_format.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"

namespace fnk::tools {
namespace {

// Never destroyed: the library's unload releases the session, and static
// destructors may run before it.
std::unique_ptr<directory::DirectorySession>& pGlobalDS = *new std::unique_ptr<directory::DirectorySession>();
std::string& g_GlobalDSPath = *new std::string();
// The trace names the search object by the number of its open (0: none):
// its address may come again for the next one.
std::uint32_t g_GlobalDSOpens = 0;
std::uint32_t g_GlobalDSNumber = 0;

std::string PointerText() {
  std::string hex = platform::FormatHex(pGlobalDS ? g_GlobalDSNumber : 0);
  return std::string(hex.size() < 8 ? 8 - hex.size() : 0, '0') + hex;
}

}  // namespace

bool ConnectToDomain(ToolsContext& context, const std::string& ldap_path) {
  const bool trace = context.IsTraceEnabled();
  if (trace) {
    WriteTrace(context, "ConnectToDomain Start ...\n");
    WriteTrace(context, ldap_path + "\n");
    WriteTrace(context, "pGlobalDS - " + PointerText() + "\n");
  }
  bool ready = g_GlobalDSPath == ldap_path && pGlobalDS != nullptr;
  if (!ready) {
    pGlobalDS.reset();
    const std::string prefix = "LDAP://";
    if (ldap_path.compare(0, prefix.size(), prefix) == 0) {
      pGlobalDS = context.Directory().Open(ldap_path.substr(prefix.size()));
    }
    ready = pGlobalDS != nullptr;
    if (ready) {
      g_GlobalDSPath = ldap_path;
      g_GlobalDSNumber = ++g_GlobalDSOpens;
    }
  }
  if (trace) {
    WriteTrace(context, std::string("Return code - ") + (ready ? "true" : "false") + "\n");
    WriteTrace(context, "pGlobalDS - " + PointerText() + "\n");
  }
  return ready;
}

directory::DirectorySession* GlobalDS() { return pGlobalDS.get(); }

void ReleaseGlobalDS() { pGlobalDS.reset(); }

}  // namespace fnk::tools
