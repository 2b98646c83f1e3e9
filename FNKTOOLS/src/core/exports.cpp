// The exported C functions: thin guards over the C++ code.
#include "fnktools.h"

#include <string>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "lists/node_objects.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"

using fnk::tools::g_ToolsContext;
using fnk::tools::ResultBuffer;

namespace {

// Wraps the list call in ExportText, so the answer is copied into the given family buffer while
// the lock is held. With no context, before load or after unload, the answer is "". Null domain or
// node pointers become "".
const char* ListForNode(ResultBuffer& buffer, const char* domain, const char* node, int kind, int disabled) {
  return fnk::tools::ExportText(buffer, [&]() -> std::string {
    if (!g_ToolsContext) return {};
    return fnk::tools::GetADObjectsListForNode(*g_ToolsContext, domain ? domain : "", node ? node : "", kind,
                                               disabled);
  });
}

}  // namespace

extern "C" {

const char* GetADUsersListForNode(const char* node) {
  // The legacy forms pass "" as the domain, which means the default one, and 0 as the flag, so
  // disabled accounts are left out; they answer in the legacy buffer.
  return ListForNode(fnk::tools::ResultLegacy(), "", node, fnk::tools::kUsers, 0);
}

const char* GetADComputersListForNode(const char* node) {
  return ListForNode(fnk::tools::ResultLegacy(), "", node, fnk::tools::kComputers, 0);
}

const char* GetADUsersListForNodeFromDomain(const char* domain, const char* node, int disabled) {
  // The domain forms pass the caller's flag and answer in the domain buffer, so their texts never
  // overwrite a legacy text.
  return ListForNode(fnk::tools::ResultDomain(), domain, node, fnk::tools::kUsers, disabled);
}

const char* GetADComputersListForNodeFromDomain(const char* domain, const char* node, int disabled) {
  return ListForNode(fnk::tools::ResultDomain(), domain, node, fnk::tools::kComputers, disabled);
}

}  // extern "C"
