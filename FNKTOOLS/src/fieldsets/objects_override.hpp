#pragma once
// The objects override text: lines "{{USER|DEPARTM}}{{field}}{{format}}"
// that give chosen fields of the table sets a new format, each macro checked
// against the schema attributes of its class.
#include <string>
#include <string_view>
#include <vector>

#include "fieldsets/field_set.hpp"
#include "fieldsets/override_text.hpp"
#include "fieldsets/schema_attributes.hpp"

namespace fnk::tools {

class ToolsContext;

// Applies valid sections to the two sets (already the table sets) and
// rebuilds both arrays; refused macro names go to `refused`.
void ApplyOverride(const std::vector<OverrideSection>& sections, const std::vector<FieldListEntry>& schema,
                   FieldSet& users, FieldSet& computers, std::vector<FieldListEntry>& refused);

// "{{26}}{{DEPARTM=a, b}}{{USER=c}}" within `limit` characters: names are
// left out whole, and each group is closed.
std::string RefusalReport(const std::vector<FieldListEntry>& refused, std::size_t limit);

// The export body: "{{0}}", "{{24}}", "{{25}}" or "{{26}}..." (text in the
// boundary code page).
std::string SetSourceDataFieldsListForObjects(ToolsContext& context, const std::string& text);

}  // namespace fnk::tools
