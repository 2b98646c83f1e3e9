// The domain list export: a thin guard over the context's domain list run.
#include "fnktools.h"

#include <string>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "domainlist/domain_cache.hpp"

using fnk::tools::g_ToolsContext;

extern "C" {

const char* GetADDomainsList(void) {
  return fnk::tools::ExportText(fnk::tools::ResultDomain(), [&]() -> std::string {
    if (!g_ToolsContext) return {};
    std::string result;
    fnk::tools::GetDomainsList(*g_ToolsContext, result, false);
    return result;
  });
}

}  // extern "C"
