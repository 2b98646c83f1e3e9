// The field-set exports: thin guards over the field sets and their outputs.
#include "fnktools.h"

#include <string>
#include <vector>

#include "core/export_guard.hpp"
#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "fieldsets/field_sets.hpp"
#include "fieldsets/fieldset_lines.hpp"
#include "fieldsets/objects_override.hpp"
#include "fieldsets/schema_attributes.hpp"
#include "network/default_domain.hpp"

using fnk::tools::g_ToolsContext;

namespace {

// Runs body with the shared context and gives its text to ExportText with the field-set result
// buffer. Without a context the body is not run and the text is empty.
template <class Body>
const char* FieldSetAnswer(Body&& body) {
  return fnk::tools::ExportText(fnk::tools::ResultFieldSet(), [&]() -> std::string {
    if (!g_ToolsContext) return {};
    return body(*g_ToolsContext);
  });
}

template <class Body>
void Clear(Body&& body) {
  // Both the body and the fallback yield 0, and that value is dropped because the clear exports
  // return nothing.
  fnk::tools::GuardedExport([&] { body(); return 0; }, [] { return 0; });
}

// A null pointer from the host reads as an empty string.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

extern "C" {

const char* SetSourceDataFieldsListForUsers(const char* path) {
  return FieldSetAnswer(
      [&](fnk::tools::ToolsContext& c) { return SetFieldsList(c, fnk::tools::UserFieldSet(), Text(path)); });
}

const char* SetSourceDataFieldsListForComputers(const char* path) {
  return FieldSetAnswer(
      [&](fnk::tools::ToolsContext& c) { return SetFieldsList(c, fnk::tools::ComputerFieldSet(), Text(path)); });
}

const char* SetSourceDataFieldsListForObjects(const char* text) {
  return FieldSetAnswer(
      [&](fnk::tools::ToolsContext& c) { return fnk::tools::SetSourceDataFieldsListForObjects(c, Text(text)); });
}

void ClearSourceDataFieldsListForUsers(void) {
  // Only the array is released. Fields and columns stay, so the set is unusable until a list is
  // loaded again.
  Clear([] { fnk::tools::UserFieldSet().ClearArray(); });
}

void ClearSourceDataFieldsListForComputers(void) {
  Clear([] { fnk::tools::ComputerFieldSet().ClearArray(); });
}

void ClearSourceDataFieldsListForObjects(void) {
  // Clears the arrays of both sets, users first.
  Clear([] {
    fnk::tools::UserFieldSet().ClearArray();
    fnk::tools::ComputerFieldSet().ClearArray();
  });
}

const char* Get_User_Computer_Attributes_List(void) {
  return FieldSetAnswer([](fnk::tools::ToolsContext& c) {
    // The list starts empty and the false flag is passed through unchanged. The worker's text is
    // the answer.
    std::vector<fnk::tools::FieldListEntry> list;
    fnk::tools::DefaultDomain domain(c.Directory());
    return fnk::tools::Get_user_computer_attributes_list(c, domain, false, list);
  });
}

const char* GetParametersForADUsersListFromDomain_By_ObjectSID_FSet(const char* domain, const char* sids,
                                                                    int header) {
  // Only a header value of 1 makes the worker write the users header line before the list.
  return FieldSetAnswer([&](fnk::tools::ToolsContext& c) {
    return fnk::tools::GetParametersForADUsersListWorker_fset(c, fnk::tools::UserFieldSet(), Text(domain),
                                                              Text(sids), header);
  });
}

const char* GetADComputersListForNodeFromDomain_FSet(const char* domain, const char* node, int disabled) {
  // A disabled value of 0 leaves out computers whose account is disabled. Any other value keeps
  // them and marks them "Disable".
  return FieldSetAnswer([&](fnk::tools::ToolsContext& c) {
    return fnk::tools::GetADObjectsListForNode_fset(c, fnk::tools::ComputerFieldSet(), Text(domain), Text(node),
                                                    disabled);
  });
}

}  // extern "C"
