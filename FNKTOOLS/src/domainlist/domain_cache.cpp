/*
 * Runs the domain list for a call and keeps the library-wide domain cache. GetDomainsList resets
 * the call state, creates the result file, and walks the tree. It writes one
 * "{{index}}{{parent}}{{dns}}{{nc}}{{flat}}{{dotted}}" line per row and leaves the result text in
 * result. With fill_cache on, it also stores each row's upper-case DNS and flat names.
 * FindDomainFlatName fills the cache on first use through a run whose result text it drops, then
 * matches flat names before DNS names.
 */
#include "domainlist/domain_cache.hpp"

#include <cctype>
#include <memory>

#include "core/output_file.hpp"
#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "domainlist/ad_domains_list.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/platform/codepage.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {

std::vector<StringPair> g_DomainCache;

namespace {

// The status when the walk yields no row.
constexpr const char kNoDomains[] = "16";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Field(const std::string& utf8, const ToolsContext& context) { return ValueText(utf8, context.CodePage()); }

std::string Cp1251(const char* utf8) {
  std::string bytes;
  platform::Utf8ToCp1251(utf8, bytes);
  return bytes;
}

}  // namespace

void GetDomainsList(ToolsContext& context, std::string& result, bool fill_cache) {
  // One deadline for the browse and every row's controller lookup.
  directory::CallDeadline deadline(context.Directory().DeadlineMs());
  result.clear();
  context.ResetCallState(true);
  // Because the export run does not refill the cache, the next FindDomainFlatName after it walks
  // the directory again.
  g_DomainCache.clear();
  const bool trace = context.IsTraceEnabled();
  if (trace) {
    WriteTrace(context, "!\n");
    WriteTrace(context, "GetDomainsList Start...\n");
  }
  if (!CreateOutputFile(context, result)) {
    if (trace) WriteTrace(context, "Error - not created output file\n");
    return;
  }
  // The walk traces where its run traces: a legacy call's scratch context traces nothing.
  auto walk = std::make_unique<CGetADDominsList>(context, context, directory::DcLocatorSettings::FromEnvironment());
  if (walk->GetDomainsList()) {
    for (const DomainEntry& row : walk->Rows()) {
      const std::string flat = Field(row.flat_name, context), dns = Field(row.dns_name, context);
      if (WriteOutputLine(context, "{{" + std::to_string(row.index) + "}}{{" + std::to_string(row.parent_index) +
                                       "}}{{" + dns + "}}{{" + Field(row.naming_context, context) + "}}{{" + flat +
                                       "}}{{" + Field(row.dotted_name, context) + "}}\n")) {
        // Only lines actually written are counted, so the count in the result text can be lower
        // than the number of rows.
        ++context.line_count;
      }
      // Every row goes into the cache, written or not, as upper-case boundary code page text.
      if (fill_cache) g_DomainCache.push_back({Upper(dns), Upper(flat)});
    }
    result = ResultText(context, status::kSuccess);
  } else {
    result = ResultText(context, kNoDomains);
  }
  walk.reset();
  if (trace) {
    WriteTrace(context, "Domains count - " + std::to_string(context.line_count) + "\n");
    CopyOutputFileForTrace(context);
    WriteTrace(context, "Output parameter - " + result + "\n");
    WriteTrace(context, "GetDomainsList End\n");
  }
}

std::string FindDomainFlatName(ToolsContext& context, const std::string& domain) {
  std::string flat;
  const bool trace = context.IsTraceEnabled();
  if (g_DomainCache.empty()) {
    std::string dropped;
    GetDomainsList(context, dropped, true);
    if (trace) WriteTrace(context, Cp1251("доменов в справочнике ") + std::to_string(g_DomainCache.size()) + "\n");
  }
  // A failed run leaves the cache empty, so each later lookup walks the directory again.
  if (g_DomainCache.empty()) return flat;
  const std::string key = Upper(domain);
  for (const StringPair& row : g_DomainCache) {
    if (trace) WriteTrace(context, Cp1251("спр домен ") + row.dns_name + ", " + row.flat_name + "\n");
    // A flat-name match wins over any DNS match: with rows (A.COM, B) and (B, C), the key "b"
    // returns "B".
    if (row.flat_name == key) return row.flat_name;
  }
  for (const StringPair& row : g_DomainCache) {
    if (row.dns_name == key) return row.flat_name;
  }
  return flat;
}

}  // namespace fnk::tools
