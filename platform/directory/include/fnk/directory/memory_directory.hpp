#pragma once
// A directory held in memory, for the failure paths that a live server does
// not produce on demand. Filters: "&", "|", "!", equality and presence, with
// ASCII case-insensitive names and values (octet values compare exactly).
// A search can be held at a chosen row until the test releases it.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fnk/directory/directory_provider.hpp"

namespace fnk::directory {

class MemoryDirectory : public DirectoryProvider {
 public:
  struct Domain {
    std::string naming_context;
    std::vector<Entry> entries;     // column types as the schema would give them
    int fail_after_rows = -1;       // a search fails after that many rows; -1 never
    int hold_at_row = -1;           // a search waits before giving that row; -1 never
  };

  // nullopt: the root object cannot be opened.
  std::optional<std::string> default_naming_context;
  std::map<std::string, Domain> domains;  // by lower-case dotted name
  int opens = 0;                          // successful opens (Open, OpenDefaultDomain)
  int root_reads = 0;                     // ReadDefaultNamingContext calls
  std::vector<std::string> filters;       // every filter searched, in order

  void RecordFilter(const std::string& filter);

  bool ReadDefaultNamingContext(std::string& naming_context) override;
  std::unique_ptr<DirectorySession> Open(const std::string& dotted_domain) override;
  // One open, as a server's connection reads its root object itself.
  std::unique_ptr<DirectorySession> OpenDefaultDomain() override;

  // True once a search waits at its hold row (false after the bound).
  bool WaitUntilHeld(std::chrono::milliseconds bound);
  // Lets every held search go on; later searches pass the row unheld.
  void Release();
  // Called by a search at its hold row: waits for Release.
  void Hold();

 private:
  std::mutex mutex_;  // sessions may search from several threads
  std::condition_variable hold_changed_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace fnk::directory
