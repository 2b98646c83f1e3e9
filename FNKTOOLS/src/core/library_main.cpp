/*
 * Builds the library's single context when the shared library is loaded and tears it down on
 * unload, through ToolsDllMain called from a constructor and a destructor function. On attach it
 * reads locator and LDAP settings from the environment, wraps an LDAP provider in a NetBIOS domain
 * provider, and records the code page, scan limit, trace flag and the loading thread's key. On
 * detach it releases the global directory state and stops structure workers. It frees the context
 * only when they stopped within 5 seconds. g_ToolsContext is null before attach and after detach.
 */
#include "core/library_main.hpp"

#include <memory>

#include "fnk/directory/ldap_provider.hpp"
#include "fnk/directory/located_settings.hpp"
#include "fnk/directory/netbios_domain_provider.hpp"
#include "fnk/platform/codepage.hpp"
#include "domains/global_ds.hpp"
#include "fnk/platform/quiet_sigpipe.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "structure/structure_scan.hpp"
#include "structure/structure_threads.hpp"
#include "structure/thread_keys.hpp"

namespace fnk::tools {

ToolsContext* g_ToolsContext = nullptr;

int ToolsDllMain(void*, int reason, void*) {
  platform::QuietSigpipe quiet;  // the unload closes connections
  try {
    // The null check makes a repeated attach a no-op that keeps the first context.
    if (reason == kProcessAttach && !g_ToolsContext) {
      const directory::DcLocatorSettings locator = directory::DcLocatorSettings::FromEnvironment();
      auto provider = std::make_unique<directory::NetbiosDomainProvider>(std::make_unique<directory::LdapProvider>(
          directory::LocateDefaultController(directory::LdapSettings::FromEnvironment(), locator), locator));
      g_ToolsContext = new ToolsContext(std::move(provider), platform::CodePageFromEnvironment());
      g_ToolsContext->unknown_code_page = platform::UnknownCodePageName();
      g_ToolsContext->scan_max_bytes = ScanMaxBytesFromEnvironment();
      if (IsTraceFlagFilePresent(g_TraceFlagFileName)) g_ToolsContext->SetTraceEnabled(true);
      // Only a context with no loading thread yet takes a new key, which the loading thread then
      // carries.
      if (g_ToolsContext->loading_thread_id == ToolsContext::kNoThread) {
        g_ToolsContext->loading_thread_id = NextThreadKey();
        SetCurrentThreadKey(g_ToolsContext->loading_thread_id, false);
      }
    } else if (reason == kProcessDetach) {
      ReleaseGlobalDS();
      // A worker that does not stop in time keeps the context it uses.
      if (g_ToolsContext && StopStructureThreads(*g_ToolsContext, std::chrono::milliseconds(5000))) {
        delete g_ToolsContext;
      }
      // Cleared even when the context is kept for a lingering worker, so later exports answer as
      // unloaded.
      g_ToolsContext = nullptr;
    }
  } catch (...) {
  }
  // Answers 1 whatever happened, including an exception swallowed above.
  return 1;
}

namespace {

__attribute__((constructor)) void LibraryLoad() { ToolsDllMain(nullptr, kProcessAttach, nullptr); }
__attribute__((destructor)) void LibraryUnload() { ToolsDllMain(nullptr, kProcessDetach, nullptr); }

}  // namespace
}  // namespace fnk::tools
