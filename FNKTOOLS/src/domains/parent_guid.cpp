/*
 * Finds the parent name of a cleaned distinguished name and returns that parent's GUID text, from
 * a list of name and GUID rows or else by reading the parent object itself.
 * GetParentDistinguishedName produces the upper-case key for the list. ParentOfRawName maps that
 * key back to the matching suffix of the name as the server wrote it, and that suffix is used as
 * the search base. A GUID found this way is appended to the list. The list is guarded by the given
 * mutex when one is passed, but the lock is not held during the search.
 */
#include "domains/parent_guid.hpp"

#include "fnk/platform/ascii.hpp"

#include "text/clean_rule.hpp"
#include "text/column_format.hpp"
#include "text/value_text.hpp"
#include "fnk/directory/filter_escape.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"

namespace fnk::tools {

// Walks each '=' of the upper-cased name, at most 101 of them. The text before an '=' ends in that
// component's type, and the first type after a comma that is DC, CN or OU marks where the parent
// begins. For "CN=A,OU=B,DC=X", the first '=' has no comma before it and is skipped. At the second
// '=' the prefix is "CN=A,OU" with the comma at 4, so the result is "OU=B,DC=X".
std::string GetParentDistinguishedName(const std::string& distinguished_name) {
  const std::string copy = platform::AsciiUpper(distinguished_name);
  std::size_t equals = copy.find('=');
  for (int step = 0; step < 101 && equals != std::string::npos; ++step, equals = copy.find('=', equals + 1)) {
    const std::string prefix = copy.substr(0, equals);
    const std::size_t comma = prefix.rfind(',');
    // No comma means this is the first component; a name that starts with DC= is a domain root and
    // gets no parent.
    if (comma == std::string::npos || comma == 0) {
      if (prefix == "DC") return {};
      continue;
    }
    const std::string type = prefix.substr(comma + 1);
    // Any other type, such as "L", is passed over and the walk moves on to the next '='.
    if (type == "DC" || type == "CN" || type == "OU") return copy.substr(comma + 1);
  }
  return {};
}

namespace {

// The ancestor in the name as the server wrote it that is the parent by
// name (the key of the cache): so that the GUID read is that object's.
std::string ParentOfRawName(const ToolsContext& context, const std::string& raw_dn, const std::string& parent) {
  // Builds every suffix from the second component on and cleans each with ValueText and CleanValue
  // in the context's code page. Returns the first suffix whose upper-case form equals the key, or
  // empty when none does.
  const std::vector<std::string> parts = directory::SplitDn(raw_dn);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string suffix;
    for (std::size_t k = i; k < parts.size(); ++k) suffix += (k > i ? "," : "") + parts[k];
    std::string cleaned = ValueText(suffix, context.CodePage());
    CleanValue(cleaned);
    if (platform::AsciiUpper(cleaned) == parent) return suffix;
  }
  return {};
}

}  // namespace

std::string Get_parent_node_guid(ToolsContext& context, directory::DirectorySession* search,
                                 const std::string& raw_dn, const std::string& cleaned_dn) {
  return Get_parent_node_guid(context, context.parent_guid_cache, &context.parent_guid_lock, search, raw_dn,
                              cleaned_dn);
}

std::string Get_parent_node_guid(ToolsContext& context, std::vector<GuidPathEntry>& cache, std::mutex* cache_lock,
                                 directory::DirectorySession* search, const std::string& raw_dn,
                                 const std::string& cleaned_dn) {
  if (context.IsTraceEnabled()) WriteTrace(context, "Get_parent_node_guid Start...\n");
  const std::string parent = GetParentDistinguishedName(cleaned_dn);
  // With no parent there is neither a lookup nor a list entry.
  if (parent.empty()) return {};
  {
    // With a null lock the list is read and written with no mutex held.
    std::unique_lock<std::mutex> lock;
    if (cache_lock) lock = std::unique_lock<std::mutex>(*cache_lock);
    for (const GuidPathEntry& entry : cache) {
      if (entry.distinguished_name == parent) return entry.guid_text;
    }
  }
  // On a miss with no session the answer is empty and nothing is stored.
  if (!search) return {};
  directory::SearchRequest request;
  request.base = ParentOfRawName(context, raw_dn, parent);
  if (request.base.empty()) return {};
  // A base-scope read of the parent with a match-all filter, so no filter text is built from the
  // name.
  request.scope = directory::Scope::Base;
  request.filter = "(objectClass=*)";
  request.attributes = {"ObjectGUID", "distinguishedName"};
  auto cursor = search->Search(request);
  directory::Entry row;
  std::string guid;
  // Only the first row counts; without an ObjectGUID column the GUID stays empty.
  if (cursor->Next(row)) {
    if (const directory::Column* column = row.Find("ObjectGUID")) guid = FormatGuidColumn(*column, false);
  }
  // Only non-empty GUIDs are stored, so a failed read is tried again on the next call.
  if (!guid.empty()) {
    std::unique_lock<std::mutex> lock;
    if (cache_lock) lock = std::unique_lock<std::mutex>(*cache_lock);
    cache.push_back({parent, guid});
  }
  return guid;
}

}  // namespace fnk::tools
