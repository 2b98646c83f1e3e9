/*
 * Hands out thread keys from one process-wide atomic counter, and keeps each thread's key and
 * worker flag in thread-local storage set by SetCurrentThreadKey.
 */
#include "structure/thread_keys.hpp"

#include <atomic>

namespace fnk::tools {
namespace {

std::atomic<std::uint32_t> g_next_key{1};
thread_local std::uint32_t t_key = 0;
thread_local bool t_worker = false;

}  // namespace

std::uint32_t NextThreadKey() {
  std::uint32_t key = g_next_key.fetch_add(1);
  while (key == 0) key = g_next_key.fetch_add(1);
  return key;
}

std::uint32_t CurrentThreadKey() { return t_key; }
bool IsStructureWorkerThread() { return t_worker; }

void SetCurrentThreadKey(std::uint32_t key, bool worker) {
  t_key = key;
  t_worker = worker;
}

}  // namespace fnk::tools
