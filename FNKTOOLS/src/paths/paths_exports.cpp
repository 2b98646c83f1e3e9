// The node-path export: a thin guard over the path lookup.
#include "fnktools.h"

#include <string>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "paths/node_names.hpp"

using fnk::tools::g_ToolsContext;

extern "C" {

const char* Get_AD_Structure_Nodes_Names_By_ObjectGUIDs(const char* domain, const char* guids) {
  // The text goes into the node-names result buffer. Without a context the answer is empty, and
  // null arguments are passed on as empty strings.
  return fnk::tools::ExportText(fnk::tools::ResultNodeNames(), [&]() -> std::string {
    if (!g_ToolsContext) return {};
    return fnk::tools::Get_AD_structure_nodes_names_by_ObjectGUIDs(*g_ToolsContext, domain ? domain : "",
                                                                   guids ? guids : "");
  });
}

}  // extern "C"
