// The structure exports: thin guards over the structure scans.
#include "fnktools.h"

#include <string>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "structure/structure_threads.hpp"
#include "structure/thread_id_text.hpp"

using fnk::tools::ExportText;
using fnk::tools::g_ToolsContext;

extern "C" {

// Scans with an empty domain text. It has its own legacy result buffer, while the domain exports
// share ResultDomain.
const char* GetADStructure(void) {
  return ExportText(fnk::tools::ResultLegacy(), [&]() -> std::string {
    return g_ToolsContext ? fnk::tools::RunStructureScan(*g_ToolsContext, "") : std::string();
  });
}

const char* GetADStructureFromDomain(const char* domain) {
  return ExportText(fnk::tools::ResultDomain(), [&]() -> std::string {
    return g_ToolsContext ? fnk::tools::RunStructureScan(*g_ToolsContext, domain ? domain : "") : std::string();
  });
}

const char* GetADStructureFromDomain_Thread_Start(const char* domain) {
  return ExportText(fnk::tools::ResultDomain(), [&]() -> std::string {
    // Without a context the answer is "1", the same as a worker that cannot be started.
    return g_ToolsContext ? fnk::tools::StartStructureThread(*g_ToolsContext, domain ? domain : "") : "1";
  });
}

const char* GetADStructureFromDomain_Thread_Status(const char* id) {
  return ExportText(fnk::tools::ResultDomain(), [&]() -> std::string {
    // Without a context the answer is "{{30}}", the status used for an unregistered key.
    return g_ToolsContext ? fnk::tools::GetStructureThreadStatus(*g_ToolsContext, fnk::tools::ReadThreadId(id ? id : ""))
                          : "{{30}}";
  });
}

void GetADStructureFromDomain_Thread_Kill(const char* id) {
  // Returns nothing; GuardedExport runs the kill, and the second action is empty.
  fnk::tools::GuardedExport(
      [&] {
        if (g_ToolsContext) fnk::tools::KillStructureThread(*g_ToolsContext, fnk::tools::ReadThreadId(id ? id : ""));
      },
      [] {});
}

}  // extern "C"
