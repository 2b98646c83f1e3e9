/*
 * Applies an override text to the user and computer field sets. SetSourceDataFieldsListForObjects
 * checks the domain, parses the sections and reads the schema attributes of both classes. It then
 * resets both global sets to their defaults and passes everything to ApplyOverride. ApplyOverride
 * rewrites the format and columns of each named field whose macros are all known attributes.
 * Unknown names are collected into a refused list, which RefusalReport turns into a status answer
 * that fits the result buffer.
 */
#include "fieldsets/objects_override.hpp"

#include <algorithm>
#include <optional>

#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "fieldsets/field_sets.hpp"
#include "fieldsets/macro_form.hpp"
#include "network/default_domain.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::tools {
namespace {

using platform::AsciiUpper;

constexpr std::size_t kAnswerLimit = 2599;  // the field-set result buffer less its terminator

// Each written name is upper-cased and compared with the upper-case schema names of the same kind;
// an unknown name joins `refused` only if that exact spelling is not listed yet for the kind, so
// "Foo" and "foo" are both reported.
bool CheckAttributesKnown(int kind, const std::vector<std::string>& written,
                          const std::vector<FieldListEntry>& schema, std::vector<FieldListEntry>& refused) {
  bool all = true;
  for (const std::string& name : written) {
    const std::string upper = AsciiUpper(name);
    bool known = false;
    for (const FieldListEntry& entry : schema) known = known || (entry.kind == kind && entry.upper_name == upper);
    if (known) continue;
    all = false;
    bool listed = false;
    for (const FieldListEntry& entry : refused) listed = listed || (entry.kind == kind && entry.name == name);
    if (!listed) refused.push_back({kind, name, upper});
  }
  return all;
}

}  // namespace

void ApplyOverride(const std::vector<OverrideSection>& sections, const std::vector<FieldListEntry>& schema,
                   FieldSet& users, FieldSet& computers, std::vector<FieldListEntry>& refused) {
  for (const OverrideSection& section : sections) {
    const std::string kind = AsciiUpper(section.kind);
    // The kind is compared case-insensitively; a kind other than DEPARTM or USER skips the section
    // without any report.
    FieldSet* set = kind == "DEPARTM" ? &computers : kind == "USER" ? &users : nullptr;
    if (!set) continue;
    MacroForm form;
    ParseFormatMacros(section.format, form);
    // One unknown macro skips the whole section, so that field keeps its previous format and
    // columns.
    if (!CheckAttributesKnown(static_cast<int>(set->Kind()), form.written, schema, refused)) continue;
    int at = set->FindFieldDef(section.field);
    // A format with no macros, or a field name FindFieldDef does not find, is skipped as well,
    // without a report.
    if (form.names.empty() || at < 0) continue;
    FieldDef& def = set->defs[static_cast<std::size_t>(at)];
    def.format = form.format;
    // The field's old columns are dropped; one new column per macro name, duplicates included, is
    // appended with a fresh id and an empty value.
    set->RemoveColumnsOfField(def.id);
    for (const std::string& name : form.names) set->columns.push_back({set->NextColumnId(), def.id, name, {}});
  }
  // Both arrays are rebuilt once at the end, even when no section applied, since changed columns
  // leave a set unusable until then.
  users.BuildArray();
  computers.BuildArray();
}

std::string RefusalReport(const std::vector<FieldListEntry>& refused, std::size_t limit) {
  std::string report = "{{" + std::string(status::kOverrideRefused) + "}}";
  // The computer group (kind 2) is written before the user group.
  for (int kind : {2, 1}) {
    const std::string open = kind == 2 ? "{{DEPARTM=" : "{{USER=";
    std::string group;
    for (const FieldListEntry& entry : refused) {
      if (entry.kind != kind) continue;
      std::string next = group.empty() ? open + entry.name : group + ", " + entry.name;
      // A name is added only if the report, the group so far with this name and the closing "}}"
      // (the +2) fit within `limit`; the first name that doesn't fit ends its group, and names
      // after it are not tried.
      if (report.size() + next.size() + 2 > limit) break;
      group = std::move(next);
    }
    if (!group.empty()) report += group + "}}";
  }
  return report;
}

std::string SetSourceDataFieldsListForObjects(ToolsContext& context, const std::string& text) {
  DefaultDomain domain(context.Directory());
  // Outside a domain the answer comes before any parsing, and both sets stay untouched.
  if (!IsADSystemInfoAvailable(domain)) return "{{" + std::string(status::kNotInDomain) + "}}";
  std::vector<OverrideSection> sections;
  // Checked before anything changes: a refused text leaves both sets alone.
  if (!ParseOverrideSections(text, sections)) return "{{" + std::string(status::kOverrideInvalid) + "}}";
  std::vector<FieldListEntry> schema;
  Get_user_computer_attributes_list(context, domain, true, schema);
  // Both global sets return to their defaults first, so overrides from an earlier call do not pile
  // up.
  UserFieldSet().BuildDefault();
  ComputerFieldSet().BuildDefault();
  std::vector<FieldListEntry> refused;
  ApplyOverride(sections, schema, UserFieldSet(), ComputerFieldSet(), refused);
  // Any refused name gives the report, although sections whose names were all known have already
  // been applied.
  if (refused.empty()) return "{{" + std::string(status::kSuccess) + "}}";
  return RefusalReport(refused, kAnswerLimit);
}

}  // namespace fnk::tools
