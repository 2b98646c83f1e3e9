/*
 * An in-memory directory whose sessions come from a map keyed by lowercase domain name. It counts
 * root reads and opens and records filters, all under mutex_. Hold and Release let a cursor block
 * in the middle of a search until another thread releases it.
 */
#include "fnk/directory/memory_directory.hpp"

#include "fnk/directory/domain_tree.hpp"
#include "fnk/platform/ascii.hpp"

#include "memory_session.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

}  // namespace

void MemoryDirectory::RecordFilter(const std::string& filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  filters.push_back(filter);
}

bool MemoryDirectory::ReadDefaultNamingContext(std::string& naming_context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++root_reads;
  }
  // A read with no context set still counts in root_reads.
  if (!default_naming_context) return false;
  naming_context = *default_naming_context;
  return true;
}

std::unique_ptr<DirectorySession> MemoryDirectory::Open(const std::string& dotted_domain) {
  // The name is lowercased before the lookup, so only keys stored in lowercase can match.
  auto it = domains.find(AsciiLower(dotted_domain));
  if (it == domains.end()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  ++opens;
  return std::make_unique<MemorySession>(*this, it->second);
}

std::unique_ptr<DirectorySession> MemoryDirectory::OpenDefaultDomain() {
  // A context that is unset or empty gives null without counting an open.
  if (!default_naming_context || default_naming_context->empty()) return nullptr;
  return Open(DnsNameFromNamingContext(*default_naming_context));
}

bool MemoryDirectory::WaitUntilHeld(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false if bound passes before any cursor is held.
  return hold_changed_.wait_for(lock, bound, [this] { return held_; });
}

void MemoryDirectory::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // released_ is never reset, so a later Hold returns at once.
  released_ = true;
  hold_changed_.notify_all();
}

void MemoryDirectory::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = true;
  hold_changed_.notify_all();
  // Blocks the caller, a cursor's Next, with the lock released while it waits, until Release is
  // called.
  hold_changed_.wait(lock, [this] { return released_; });
}

}  // namespace fnk::directory
