/*
 * Runs a search over one domain by scanning its entries in order and filtering each with
 * MemoryFilter. The matches, cut down to the requested attributes, go into a cursor that may end
 * with an error.
 */
#include "memory_session.hpp"

#include "fnk/platform/ascii.hpp"

#include "memory_cursor.hpp"
#include "memory_filter.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

// Case-insensitive scope test. Base needs the same DN; any other scope also accepts a DN ending in
// "," plus the base, so "CN=a,DC=corp" is below "dc=corp" but "CN=a,XDC=corp" is not.
bool Below(const std::string& dn, const std::string& base, Scope scope) {
  std::string d = AsciiLower(dn), b = AsciiLower(base);
  if (scope == Scope::Base) return d == b;
  return d == b || (d.size() > b.size() && d.compare(d.size() - b.size(), b.size(), b) == 0 &&
                    d[d.size() - b.size() - 1] == ',');
}

}  // namespace

std::unique_ptr<SearchCursor> MemorySession::Search(const SearchRequest& request) {
  owner_.RecordFilter(request.filter);
  std::string base = request.base.empty() ? domain_.naming_context : request.base;
  std::vector<Entry> rows;
  bool readable = true;
  for (const Entry& entry : domain_.entries) {
    // With fail_after_rows at 2, scanning stops once two matching rows are held; the cursor
    // delivers them and then reports failure.
    if (domain_.fail_after_rows >= 0 && static_cast<int>(rows.size()) >= domain_.fail_after_rows) break;
    if (!Below(entry.dn, base, request.scope)) continue;
    bool matches = false;
    if (!MemoryFilter::Matches(request.filter, entry, &matches)) {
      readable = false;
      break;
    }
    if (!matches) continue;
    Entry row;
    row.dn = entry.dn;
    for (const std::string& name : request.attributes) {
      if (const Column* column = entry.Find(name)) {
        row.columns.push_back(*column);
        row.columns.back().name = name;
      }
    }
    rows.push_back(std::move(row));
  }
  bool fails = !readable || domain_.fail_after_rows >= 0;
  return std::make_unique<MemoryCursor>(std::move(rows), fails,
                                        readable ? "search: server down" : "search: bad filter", &owner_,
                                        domain_.hold_at_row);
}

}  // namespace fnk::directory
