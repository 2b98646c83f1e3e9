/*
 * Holds test domains in memory and opens sessions over them. Sessions search by scanning entries
 * and filtering them with MemoryFilter. Each search records its filter on the directory under the
 * mutex and each Open is counted, so tests can see how often the directory was asked. Sessions
 * keep references to the directory and to their domain, so both must outlive them.
 */
#include "fnk/directory/memory_directory.hpp"

#include "memory_filter.hpp"

namespace fnk::directory {
namespace {

// Folds only ASCII A to Z; all other bytes stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Base scope needs the same DN; any other scope also takes DNs ending in "," plus the base,
// compared case-insensitively.
bool Below(const std::string& dn, const std::string& base, Scope scope) {
  std::string d = Lower(dn), b = Lower(base);
  if (scope == Scope::Base) return d == b;
  return d == b || (d.size() > b.size() && d.compare(d.size() - b.size(), b.size(), b) == 0 &&
                    d[d.size() - b.size() - 1] == ',');
}

class MemoryCursor : public SearchCursor {
 public:
  MemoryCursor(std::vector<Entry> rows, bool fails, std::string error)
      : rows_(std::move(rows)), fails_(fails), error_(std::move(error)) {}

  bool Next(Entry& row) override {
    if (next_ < rows_.size()) {
      row = rows_[next_++];
      return true;
    }
    failed_ = fails_;
    return false;
  }
  bool Failed() const override { return failed_; }
  std::string ErrorText() const override { return failed_ ? error_ : std::string(); }

 private:
  std::vector<Entry> rows_;
  std::size_t next_ = 0;
  bool fails_;
  bool failed_ = false;
  std::string error_;
};

class MemorySession : public DirectorySession {
 public:
  MemorySession(MemoryDirectory& owner, const MemoryDirectory::Domain& domain) : owner_(owner), domain_(domain) {}

  const std::string& NamingContext() const override { return domain_.naming_context; }

  std::unique_ptr<SearchCursor> Search(const SearchRequest& request) override {
    owner_.RecordFilter(request.filter);
    std::string base = request.base.empty() ? domain_.naming_context : request.base;
    std::vector<Entry> rows;
    bool readable = true;
    for (const Entry& entry : domain_.entries) {
      // A non-negative fail_after_rows stops the scan once that many matches are held, and the
      // cursor fails after them even when fewer entries matched.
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
          // The copied column takes the name as the request spelled it.
          row.columns.back().name = name;
        }
      }
      rows.push_back(std::move(row));
    }
    bool fails = !readable || domain_.fail_after_rows >= 0;
    // An unreadable filter ends the scan; rows gathered before it are still delivered before the
    // cursor reports the bad filter.
    return std::make_unique<MemoryCursor>(std::move(rows), fails,
                                          readable ? "search: server down" : "search: bad filter");
  }

 private:
  MemoryDirectory& owner_;
  const MemoryDirectory::Domain& domain_;
};

}  // namespace

void MemoryDirectory::RecordFilter(const std::string& filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  filters.push_back(filter);
}

bool MemoryDirectory::ReadDefaultNamingContext(std::string& naming_context) {
  if (!default_naming_context) return false;
  naming_context = *default_naming_context;
  return true;
}

std::unique_ptr<DirectorySession> MemoryDirectory::Open(const std::string& dotted_domain) {
  // Domain keys are looked up by the lower-cased name, so "CORP.test" finds "corp.test"; an
  // unknown name gives null and is not counted.
  auto it = domains.find(Lower(dotted_domain));
  if (it == domains.end()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  ++opens;
  return std::make_unique<MemorySession>(*this, it->second);
}

}  // namespace fnk::directory
