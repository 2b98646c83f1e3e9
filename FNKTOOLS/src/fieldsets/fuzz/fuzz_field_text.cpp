// libFuzzer: field-list texts, macro forms and their expansion, override
// texts, string SIDs and brace lists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fieldsets/field_list_file.hpp"
#include "fieldsets/field_set.hpp"
#include "fieldsets/macro_form.hpp"
#include "fieldsets/override_text.hpp"
#include "paths/guid_list.hpp"
#include "userparams/sid_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnk::tools;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The low bit of the first byte picks the code page, so one corpus reaches both the UTF-8 and
  // the Windows-1251 paths.
  const auto page = size > 0 && (data[0] & 1) ? fnk::platform::CodePage::Cp1251 : fnk::platform::CodePage::Utf8;

  for (FieldKind kind : {FieldKind::Users, FieldKind::Computers}) {
    FieldSet set(kind);
    const int fields = ParseFieldsList(set, text, page);
    // The count ParseFieldsList returns must match the definitions it stored, and BuildArray must
    // give one array entry per column.
    if (fields != static_cast<int>(set.defs.size())) __builtin_trap();
    set.BuildArray();
    if (set.array.size() != set.columns.size()) __builtin_trap();
    // Every column gets the same value of at most 64 characters, which the bound below relies on.
    for (FieldColumn& column : set.columns) column.value = text.substr(0, 64);
    for (std::size_t i = 0; i < set.defs.size(); ++i) {
      MacroValues values;
      for (const FieldColumn& column : set.columns) {
        if (column.field_id == set.defs[i].id) values.emplace_back(column.attribute, column.value);
      }
      // every value is put in at most 101 times per column: no growth without bound
      const std::string expanded = ExpandFormat(set.defs[i].format, values);
      // Bound: the format plus at most 101 replacements for each matching column, each adding at
      // most 64 characters.
      if (expanded.size() > set.defs[i].format.size() + values.size() * 101 * 64) __builtin_trap();
    }
  }

  MacroForm form;
  if (ParseFormatMacros(text, form) && form.names.size() > 101) __builtin_trap();
  ExpandFormat(text, {{"A", text}, {"B", ""}});
  IsAttributeName(text);

  std::vector<OverrideSection> sections;
  if (ParseOverrideSections(text, sections) && sections.size() > 101) __builtin_trap();

  if (auto sid = ParseStringSid(text)) {
    // A parsed SID must be 8 to 68 bytes: an 8-byte head plus at most 15 four-byte parts.
    if (sid->size() < 8 || sid->size() > 8 + 15 * 4) __builtin_trap();
  }
  for (const std::string& entry : SplitBraceList(text)) {
    // Entries from SplitBraceList must be non-empty and hold no brace.
    if (entry.empty() || entry.find_first_of("{}") != std::string::npos) __builtin_trap();
  }
  return 0;
}
