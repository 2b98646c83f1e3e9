// The user parameter exports: thin guards over the worker.
#include "fnktools.h"

#include <string>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "userparams/user_parameters.hpp"

namespace {

const char* Parameters(fnk::tools::ResultBuffer& buffer, const char* domain, const char* names, const char* sids,
                       int header) {
  return fnk::tools::ExportText(buffer, [&]() -> std::string {
    // With no global context, the lambda returns an empty text for ExportText to hand back.
    if (!fnk::tools::g_ToolsContext) return {};
    // Null pointers become empty strings, so a null SID list makes the worker use the name list.
    return fnk::tools::GetParametersForADUsersListWorker(*fnk::tools::g_ToolsContext, domain ? domain : "",
                                                         names ? names : "", sids ? sids : "", header);
  });
}

}  // namespace

extern "C" {

const char* GetParametersForADUsersList(const char* names, int header) {
  // No domain text is passed, so DomainOfCall gets an empty name; this export answers through the
  // legacy buffer, and the domain variants share the other one.
  return Parameters(fnk::tools::ResultLegacy(), "", names, "", header);
}

const char* GetParametersForADUsersListFromDomain(const char* domain, const char* names, int header) {
  return Parameters(fnk::tools::ResultDomain(), domain, names, "", header);
}

const char* GetParametersForADUsersListFromDomain_By_ObjectSID(const char* domain, const char* sids, int header) {
  // The name list is empty, so a missing or empty SID list gives no entries and the call ends with
  // the no-line status.
  return Parameters(fnk::tools::ResultDomain(), domain, "", sids, header);
}

}  // extern "C"
