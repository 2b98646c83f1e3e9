// The legacy list and user-property exports: thin guards over their workers.
#include "fnktools.h"

#include <string>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "legacy/legacy_lists.hpp"
#include "legacy/legacy_output.hpp"
#include "legacy/legacy_user_property.hpp"

using fnk::tools::g_ToolsContext;

namespace {

// Shared body of both list exports, run through ExportText with the legacy result buffer. Without
// a tools context it returns empty text. Otherwise GetTempPath runs first and its temp_folder is
// copied into g_LegacyTempFolder before the worker runs; a null domain is passed as an empty
// string.
const char* ObjectsList(const char* domain, int users) {
  return fnk::tools::ExportText(fnk::tools::ResultLegacy(), [&]() -> std::string {
    if (!g_ToolsContext) return {};
    g_ToolsContext->GetTempPath();
    fnk::tools::g_LegacyTempFolder = g_ToolsContext->temp_folder;
    std::string result;
    fnk::tools::GetADObjectsListLegacy(g_ToolsContext->Directory(), fnk::directory::DcLocatorSettings::FromEnvironment(),
                                       g_ToolsContext->CodePage(), domain ? domain : "", users, result);
    return result;
  });
}

}  // namespace

extern "C" {

// users set to 1 picks the user scan, and 0 picks the computer scan.
const char* GetADUserList(const char* domain) { return ObjectsList(domain, 1); }

const char* GetADComputersList(const char* domain) { return ObjectsList(domain, 0); }

// Same order as the lists: the temp path is set first, and a null names or domain is passed as an
// empty string.
const char* GetADUsersProperty(const char* names, const char* domain, int header) {
  return fnk::tools::ExportText(fnk::tools::ResultLegacy(), [&]() -> std::string {
    if (!g_ToolsContext) return {};
    g_ToolsContext->GetTempPath();
    fnk::tools::g_LegacyTempFolder = g_ToolsContext->temp_folder;
    std::string result;
    fnk::tools::GetADUsersPropertyWorker(g_ToolsContext->Directory(), g_ToolsContext->CodePage(), names ? names : "",
                                         domain ? domain : "", header, result);
    return result;
  });
}

}  // extern "C"
