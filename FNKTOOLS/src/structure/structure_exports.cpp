// The structure exports: thin guards over the structure scans.
#include "fnktools.h"

#include <string>

#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "structure/structure_threads.hpp"
#include "structure/thread_id_text.hpp"

using fnk::tools::g_ToolsContext;
using fnk::tools::ResultBuffer;

namespace {

template <typename Work>
const char* Guarded(ResultBuffer& buffer, Work work) {
  try {
    if (!g_ToolsContext) return buffer.Set("");
    return buffer.Set(work(*g_ToolsContext));
  } catch (...) {
    return buffer.Set("");
  }
}

}  // namespace

extern "C" {

const char* GetADStructure(void) {
  return Guarded(fnk::tools::ResultLegacy(),
                 [](fnk::tools::ToolsContext& context) { return fnk::tools::RunStructureScan(context, ""); });
}

const char* GetADStructureFromDomain(const char* domain) {
  return Guarded(fnk::tools::ResultDomain(), [domain](fnk::tools::ToolsContext& context) {
    return fnk::tools::RunStructureScan(context, domain ? domain : "");
  });
}

const char* GetADStructureFromDomain_Thread_Start(const char* domain) {
  return Guarded(fnk::tools::ResultDomain(), [domain](fnk::tools::ToolsContext& context) {
    return fnk::tools::StartStructureThread(context, domain ? domain : "");
  });
}

const char* GetADStructureFromDomain_Thread_Status(const char* id) {
  return Guarded(fnk::tools::ResultDomain(), [id](fnk::tools::ToolsContext& context) {
    return fnk::tools::GetStructureThreadStatus(context, fnk::tools::ReadThreadId(id ? id : ""));
  });
}

void GetADStructureFromDomain_Thread_Kill(const char* id) {
  try {
    if (g_ToolsContext) fnk::tools::KillStructureThread(*g_ToolsContext, fnk::tools::ReadThreadId(id ? id : ""));
  } catch (...) {
  }
}

}  // extern "C"
