/*
 * The caller and its detached worker share a LookupRecord through shared_ptr, so whichever
 * finishes last frees it. The caller waits on the record's condition variable. On timeout it marks
 * the record abandoned and counts it in g_abandoned while still holding the lock. The worker
 * subtracts it when it finally ends.
 */
#include "network/lookup_worker.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace fnk::tools {
namespace {

std::atomic<int> g_abandoned{0};

struct LookupRecord {
  std::mutex lock;
  std::condition_variable ended_signal;
  bool ended = false;
  bool abandoned = false;
  std::string input;
  std::string result;
};

void LookupThread(std::shared_ptr<LookupRecord> record, LookupFunction lookup) {
  std::string result;
  try {
    result = lookup(record->input);
  } catch (...) {
    result.clear();
  }
  std::lock_guard<std::mutex> hold(record->lock);
  record->result = std::move(result);
  record->ended = true;
  // Read under the same lock the caller holds while it sets abandoned and increments the count. So
  // this worker subtracts only after its own increment, and at most once.
  if (record->abandoned) g_abandoned.fetch_sub(1);
  record->ended_signal.notify_all();
}

}  // namespace

std::string RunBoundedLookup(LookupFunction lookup, const std::string& input) {
  if (g_abandoned.load() >= kMaxAbandonedLookups) return "";
  auto record = std::make_shared<LookupRecord>();
  record->input = input;
  try {
    // The thread takes its own copy of the shared_ptr, which keeps the record alive after this
    // call returns.
    std::thread(LookupThread, record, lookup).detach();
  } catch (const std::system_error&) {
    return "";
  }
  std::unique_lock<std::mutex> hold(record->lock);
  if (record->ended_signal.wait_for(hold, kLookupWait, [&] { return record->ended; })) {
    return record->result;
  }
  record->abandoned = true;
  g_abandoned.fetch_add(1);
  return "";
}

int AbandonedLookups() { return g_abandoned.load(); }

}  // namespace fnk::tools
