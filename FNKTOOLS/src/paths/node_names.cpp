/*
 * Looks up directory nodes by their object GUIDs and returns their readable paths as one
 * "{{path}}" field per request. The export-level function resolves the domain, connects, then
 * calls get_one_ad_node_data once per GUID piece on the global session. get_one_ad_node_data
 * parses the GUID text and hands the escaped bytes to FindNodeByObjectGuid, which returns the
 * first matching distinguished name. The answer is built only after all lookups, so that fields
 * keep the request order.
 */
#include "paths/node_names.hpp"

#include <unordered_map>
#include <vector>

#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "domains/domain_names.hpp"
#include "domains/global_ds.hpp"
#include "fnk/directory/filter_escape.hpp"
#include "paths/guid_list.hpp"
#include "paths/node_path.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "text/brace_value.hpp"
#include "text/clean_rule.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {

using platform::FromBoundary;

namespace {

// The search itself: the first row's distinguishedName.
bool FindNodeByObjectGuid(ToolsContext& context, directory::DirectorySession& search, const std::string& escaped,
                          std::string& distinguished_name) {
  // Only the first row is read; more matches are ignored.
  const bool trace = context.IsTraceEnabled();
  directory::SearchRequest request;
  request.filter = "(objectGUID=" + escaped + ")";
  request.attributes = {"distinguishedName"};
  auto cursor = search.Search(request);
  if (trace) WriteTrace(context, "Return 3-1\n");
  directory::Entry row;
  if (!cursor->Next(row)) {
    // No row can mean the search failed or simply found nothing; the trace tells the two apart.
    if (trace) WriteTrace(context, cursor->Failed() ? "Return 4\n" : "Return 3-3\n");
    return false;
  }
  const directory::Column* dn = row.Find("distinguishedName");
  // A row without a distinguishedName value counts as not found.
  if (!dn || dn->values.empty()) return false;
  distinguished_name = ValueText(dn->values[0], context.CodePage());
  CleanValue(distinguished_name);
  return true;
}

}  // namespace

bool get_one_ad_node_data(ToolsContext& context, directory::DirectorySession& search, const std::string& guid_text,
                          std::string& distinguished_name) {
  const bool trace = context.IsTraceEnabled();
  if (trace) WriteTrace(context, "get_one_ad_node_data Start ...\n");
  std::string octets;
  // Short-circuit order: an empty text or one that does not parse as a GUID never reaches the
  // directory.
  bool found = !guid_text.empty() && GuidFromStringA(guid_text, octets) &&
               FindNodeByObjectGuid(context, search, directory::EscapeFilterBytes(octets), distinguished_name);
  if (trace) WriteTrace(context, "get_one_ad_node_data end\n");
  return found;
}

std::string Get_AD_structure_nodes_names_by_ObjectGUIDs(ToolsContext& context, const std::string& domain_text,
                                                        const std::string& guid_list) {
  // The call state is reset before anything else, so nothing from an earlier call leaks into this
  // one.
  context.ResetCallState(true);
  const bool trace = context.IsTraceEnabled();
  if (trace) {
    WriteTrace(context, "!\n");
    WriteTrace(context, "Get_AD_structure_nodes_names_by_ObjectGUIDs Start...\n");
    WriteTrace(context, "Input param1 - " + domain_text + "\n");
    WriteTrace(context, "Input param2 - " + guid_list + "\n");
  }
  // The deadline object lives for the whole call, so it bounds every lookup below.
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  DomainNames names = DefineDomainNames(context, FromBoundary(domain_text, context.CodePage()));
  context.wide_dotted_domain = names.wide_dotted;
  context.dotted_domain = names.dotted;
  context.short_domain = names.short_name;
  std::vector<std::string> requests;
  std::unordered_map<std::string, std::string> found;  // request GUID text -> its first node's name
  std::size_t found_count = 0;
  // Nothing is looked up when the domain gave a status, has no dotted name or cannot be connected;
  // the answer then stays empty.
  if (names.status.empty() && !names.wide_dotted.empty() && ConnectToDomain(context, names.ldap_path)) {
    for (const std::string& piece : SplitBraceList(guid_list)) {
      // Pieces come back without braces; they are wrapped again so that GuidFromStringA gets
      // "{...}" text, and the same text serves as the map key.
      requests.push_back("{" + piece + "}");
      std::string dn;
      if (get_one_ad_node_data(context, *GlobalDS(), requests.back(), dn)) {
        // A repeated GUID is looked up again and counted again, but emplace keeps the first name
        // stored.
        found.emplace(requests.back(), std::move(dn));
        ++found_count;
      }
    }
  }
  std::string answer;
  if (found_count > 0) {
    for (const std::string& request : requests) {
      auto it = found.find(request);
      // A GUID that was not found still takes a slot as "{{}}". For example, A found as
      // "CN=U,OU=S,DC=x" and B not found give "{{" + BraceValue("S / U") + "}}{{}}".
      std::string field = "{{" + (it == found.end() ? std::string() : BraceValue(NodePathOfDn(it->second))) + "}}";
      // The answer stops at the first field that would pass the limit; later fields are dropped
      // even if they are shorter.
      if (answer.size() + field.size() > kNodeNamesLimit) break;
      answer += field;
    }
  }
  // line_count gets the number of successful lookups, duplicates included, and not the number of
  // fields.
  context.line_count = static_cast<std::uint32_t>(found_count);
  if (trace) {
    WriteTrace(context, "Output parameter - " + answer + "\n");
    WriteTrace(context, "Get_AD_structure_nodes_names_by_ObjectGUIDs End\n");
  }
  return answer;
}

}  // namespace fnk::tools
