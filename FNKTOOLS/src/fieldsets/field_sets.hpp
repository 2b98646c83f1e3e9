#pragma once
// The two library-wide field sets and the bodies of the exports that load
// and clear them. They outlive every call; the host calls one at a time.
#include <string>

#include "fieldsets/field_set.hpp"

namespace fnk::tools {

class ToolsContext;

FieldSet& UserFieldSet();
FieldSet& ComputerFieldSet();

// path: boundary code page. Answers "{{0}}", "{{21}}" or "{{22}}".
std::string SetFieldsList(ToolsContext& context, FieldSet& set, const std::string& path);

// "{{23}}" when the set is not usable, else empty.
std::string CheckFieldSet(const FieldSet& set);

}  // namespace fnk::tools
