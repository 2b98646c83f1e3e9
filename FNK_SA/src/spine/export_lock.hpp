#pragma once
// One lock around the exports that share the result buffer, the output
// folder and the resource table: calls from several host threads run one
// after another instead of tearing the shared state. No exception leaves.
#include <mutex>
#include <string>

#include "spine/result_buffer.hpp"

namespace fnk::sa {

std::mutex& ExportMutex();

// work() under the lock, its text returned through the result buffer; "" on failure.
template <typename Work>
const char* ExclusiveText(Work&& work) noexcept {
  std::unique_lock<std::mutex> lock(ExportMutex(), std::defer_lock);
  try {
    lock.lock();
    return ReturnText(work());
  } catch (...) {
    return ReturnText("");
  }
}

// work() under the lock; `failed` on failure.
template <typename Work>
int ExclusiveNumber(Work&& work, int failed) noexcept {
  std::unique_lock<std::mutex> lock(ExportMutex(), std::defer_lock);
  try {
    lock.lock();
    return work();
  } catch (...) {
    return failed;
  }
}

}  // namespace fnk::sa
