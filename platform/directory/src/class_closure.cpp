/*
 * Works out a schema class's mandatory and optional attributes from classSchema rows. It walks
 * from the class breadth first through subClassOf and the auxiliary classes, gathers the must and
 * may names of each class, then drops any mandatory name from the optional list. ClassClosureCache
 * searches all class rows once per schema naming context, under its lock, and computes every
 * answer from those stored rows.
 */
#include "fnk/directory/class_closure.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "fnk/directory/directory_session.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

const Entry* FindClass(const std::map<std::string, const Entry*>& by_name, const std::string& name) {
  auto it = by_name.find(AsciiLower(name));
  return it == by_name.end() ? nullptr : it->second;
}

void Values(const Entry& row, const char* name, std::vector<std::string>& out) {
  if (const Column* column = row.Find(name)) out.insert(out.end(), column->values.begin(), column->values.end());
}

// Adds each name once (ASCII case-insensitive).
void Collect(const Entry& row, const char* first, const char* second, std::map<std::string, std::string>& names) {
  std::vector<std::string> values;
  Values(row, first, values);
  Values(row, second, values);
  for (const std::string& v : values) names.emplace(AsciiLower(v), v);
}

// The result is ordered by the lower-case key, and each name keeps the spelling that was met
// first.
std::vector<std::string> Sorted(const std::map<std::string, std::string>& names) {
  std::vector<std::string> out;
  for (const auto& [key, name] : names) out.push_back(name);
  return out;
}

}  // namespace

bool ComputeClassAttributes(const std::vector<Entry>& class_rows, const std::string& class_name,
                            ClassAttributes& out) {
  out = ClassAttributes();
  std::map<std::string, const Entry*> by_name;
  for (const Entry& row : class_rows) {
    const Column* name = row.Find("lDAPDisplayName");
    // Rows without a display name are skipped. Of two rows whose names differ only in case, the
    // first one is kept.
    if (name && !name->values.empty()) by_name.emplace(AsciiLower(name->values[0]), &row);
  }
  // An unknown class gives false, with out left empty.
  if (!FindClass(by_name, class_name)) return false;
  // Holds the start class, so a cycle back to it is not followed again.
  std::set<std::string> seen{AsciiLower(class_name)};
  // Breadth first: of two spellings of one name, the nearer class's counts.
  std::deque<std::string> pending{class_name};
  std::map<std::string, std::string> must, may;
  while (!pending.empty()) {
    const Entry* row = FindClass(by_name, pending.front());
    pending.pop_front();
    // A related class with no row of its own adds nothing and is not an error.
    if (!row) continue;
    Collect(*row, "mustContain", "systemMustContain", must);
    Collect(*row, "mayContain", "systemMayContain", may);
    std::vector<std::string> related;
    Values(*row, "subClassOf", related);
    Values(*row, "auxiliaryClass", related);
    Values(*row, "systemAuxiliaryClass", related);
    for (const std::string& r : related) {
      // Each class is queued only once, so cycles among classes end.
      if (seen.insert(AsciiLower(r)).second) pending.push_back(r);
    }
  }
  // A name that is both mandatory and optional is listed as mandatory only. Example: if the
  // class's must lists cn and a superclass's may lists CN, only mandatory has it.
  for (const auto& [key, name] : must) may.erase(key);
  out.mandatory = Sorted(must);
  out.optional = Sorted(may);
  return true;
}

bool ClassClosureCache::Find(DirectorySession& session, const std::string& class_name, ClassAttributes& out) {
  // Rows are stored per schema context, so sessions whose domains share a schema share one read.
  const std::string schema = session.SchemaContext();
  if (schema.empty()) return false;
  // The lock is held across the search, so two first requests for one schema search only once.
  // Lookups for other schemas wait meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rows_.find(schema);
  if (it == rows_.end()) {
    SearchRequest request;
    request.base = schema;
    request.scope = Scope::Subtree;
    request.filter = "(objectClass=classSchema)";
    request.attributes = {"lDAPDisplayName", "subClassOf",        "auxiliaryClass", "systemAuxiliaryClass",
                          "mustContain",     "systemMustContain", "mayContain",     "systemMayContain"};
    // A paged search, so a schema with many classes comes in pages of 1000 rows.
    request.page_size = 1000;
    auto cursor = session.Search(request);
    std::vector<Entry> rows;
    Entry row;
    while (cursor->Next(row)) rows.push_back(std::move(row));
    if (cursor->Failed() || rows.empty()) return false;  // asked again next time
    it = rows_.emplace(schema, std::move(rows)).first;
  }
  // Runs under the lock on the stored rows; entries of the map stay in place as others are added.
  return ComputeClassAttributes(it->second, class_name, out);
}

}  // namespace fnk::directory
