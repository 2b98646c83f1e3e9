/*
 * Opens libTransport.so with dlopen and stores each exported TR function in a pointer of
 * TransportLibrary through Bind. WaitRecord then polls the stored Get until a record arrives.
 * DefaultLibraryPath prefers the library file beside the running program and falls back to the
 * SONAME for the loader to find.
 */
#include "transport_library.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tr_peer {

namespace {

template <typename F>
bool Bind(void* handle, const char* name, F& target, std::string& error) {
  // Looks up one export and casts the object pointer to the function pointer type F. A missing
  // export sets `error` to its name and dlerror's text.
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    error = std::string(name) + " missing: " + dlerror();
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

bool TransportLibrary::Load(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here and not
  // at the first call. RTLD_LOCAL keeps the library's symbols from resolving references in
  // libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    return false;
  }
  // The && chain stops at the first missing export, so `error` names that one and the pointers
  // after it stay null.
  return Bind(handle, "TRCreateServerTransport", Create, error) &&
         Bind(handle, "TRDestroyTransport", Destroy, error) &&
         Bind(handle, "TRSendMessage", Send, error) &&
         Bind(handle, "TRSendMessageNoWait", SendNoWait, error) &&
         Bind(handle, "TRSendMessageDel", SendDel, error) &&
         Bind(handle, "TRSendMessageDelNoWait", SendDelNoWait, error) &&
         Bind(handle, "TRGetMessage", Get, error) &&
         Bind(handle, "TRCheckPortQuery", Check, error) &&
         Bind(handle, "TRSetTempPath", SetTempPath, error) &&
         Bind(handle, "TRDeleteFiles", DeleteFiles, error) &&
         Bind(handle, "TRSetLogPath", SetLogPath, error) &&
         Bind(handle, "TRSetLogLevel", SetLogLevel, error);
}

std::string TransportLibrary::WaitRecord(int milliseconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    std::string record = Get();
    // A single blank from Get is treated as an empty queue; any other string is returned as a
    // record.
    if (record != " ") return record;
    // The deadline is checked only after a poll, so 0 milliseconds still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  // readlink does not add a terminator, so only `n` bytes are used; the size minus one leaves
  // room.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    // Keeps the directory through its last "/" and puts the library name after it.
    path = path.substr(0, path.rfind('/') + 1) + "libTransport.so";
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return "libTransport.so.1";
}

}  // namespace tr_peer
