#pragma once
// Thread keys: every structure scan is keyed by a number from one library
// sequence (never reused while the library is loaded). The thread that
// loaded the library and each worker carry their key; other threads carry 0.
#include <cstdint>

namespace fnk::tools {

// The next key of the sequence (never 0).
std::uint32_t NextThreadKey();

// The key of the calling thread; 0 when it has none.
std::uint32_t CurrentThreadKey();
// True on a structure worker thread: it writes nothing outside its records.
bool IsStructureWorkerThread();

void SetCurrentThreadKey(std::uint32_t key, bool worker);

}  // namespace fnk::tools
