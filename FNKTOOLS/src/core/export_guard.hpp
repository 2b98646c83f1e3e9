#pragma once
// Every export runs its body through one of these: under the one library
// lock (so two host threads cannot mix the state of two calls), with no
// exception leaving the export and no SIGPIPE reaching the host.
//
//   const char* GetSomething(const char* a) {
//     return ExportText(ResultNet(), [&] { return Something(a); });
//   }
#include <mutex>
#include <string>
#include <utility>

#include "fnk/platform/quiet_sigpipe.hpp"
#include "core/result_buffer.hpp"

namespace fnk::tools {

// The library lock; recursive, so an export that calls another is safe.
std::recursive_mutex& LibraryLock();

// Runs body() under the library lock; an exception answers fallback().
template <class Body, class Fallback>
auto GuardedExport(Body&& body, Fallback&& fallback) -> decltype(body()) {
  platform::QuietSigpipe quiet;
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    try {
      return std::forward<Fallback>(fallback)();
    } catch (...) {
      return decltype(body())();
    }
  }
}

// An export whose result is a text in a result buffer: body() answers the
// text, which is copied into the buffer while the lock is still held; an
// exception answers "".
template <class Body>
const char* ExportText(ResultBuffer& buffer, Body&& body) {
  return GuardedExport([&]() -> const char* { return buffer.Set(std::string(body())); },
                       [&]() -> const char* { return buffer.Set(""); });
}

}  // namespace fnk::tools
