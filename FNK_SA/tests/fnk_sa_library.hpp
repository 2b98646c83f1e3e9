/*
 * Loads the built library with dlopen and binds its exports to public function-pointer members, as
 * a host program would. The library stays loaded for the object's lifetime, and each test calls
 * the exports through these members. The object cannot be copied, so the handle is closed exactly
 * once.
 */
#pragma once
// libFNK_SA.so loaded with dlopen, as a host program loads it.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace fnk::sa::testing {

class FnkSaLibrary {
 public:
  FnkSaLibrary() {
    // RTLD_NOW resolves every symbol at load time, so unresolved symbols fail here rather than on
    // a later call.
    handle_ = dlopen(FNK_SA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // A load failure throws with dlerror's text before any member is bound.
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    Bind(GetDataForIPScan, "GetDataForIPScan");
    Bind(GetIPRouteTable, "GetIPRouteTable");
    Bind(GetWindowsNetworkResToINI, "GetWindowsNetworkResToINI");
    Bind(GetNextWindowsNetworkResToINI, "GetNextWindowsNetworkResToINI");
    Bind(DoSleep, "DoSleep");
    Bind(inet_addrStr, "inet_addrStr");
  }
  ~FnkSaLibrary() { dlclose(handle_); }
  FnkSaLibrary(const FnkSaLibrary&) = delete;
  FnkSaLibrary& operator=(const FnkSaLibrary&) = delete;

  const char* (*GetDataForIPScan)(const char*, const char*, unsigned) = nullptr;
  const char* (*GetIPRouteTable)() = nullptr;
  const char* (*GetWindowsNetworkResToINI)(int) = nullptr;
  int (*GetNextWindowsNetworkResToINI)(int) = nullptr;
  void (*DoSleep)(int) = nullptr;
  const char* (*inet_addrStr)() = nullptr;

 private:
  // Bind stores dlsym's result, cast to the member's own pointer type, into that member.
  template <typename F>
  void Bind(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle_, name));
    (void)name;
  }
  void* handle_ = nullptr;
};

}  // namespace fnk::sa::testing
