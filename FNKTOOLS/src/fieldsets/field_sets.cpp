/*
 * Keeps one users and one computers FieldSet as function statics, built on first use, and wraps
 * loading and checking them so their status codes come back in double braces.
 */
#include "fieldsets/field_sets.hpp"

#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "fieldsets/field_list_file.hpp"
#include "fnk/platform/boundary_text.hpp"

namespace fnk::tools {

FieldSet& UserFieldSet() {
  static FieldSet set(FieldKind::Users);
  return set;
}

FieldSet& ComputerFieldSet() {
  static FieldSet set(FieldKind::Computers);
  return set;
}

std::string SetFieldsList(ToolsContext& context, FieldSet& set, const std::string& path) {
  // The path is turned into UTF-8 before the file is opened.
  const std::string utf8_path = platform::FromBoundary(path, context.CodePage());
  return "{{" + LoadFieldListFile(set, utf8_path, context.CodePage()) + "}}";
}

std::string CheckFieldSet(const FieldSet& set) {
  return set.IsUsable() ? std::string() : "{{" + std::string(status::kFieldSetUnusable) + "}}";
}

}  // namespace fnk::tools
