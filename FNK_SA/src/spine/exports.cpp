// Exports of the spine: thin guards over the C++ code.
#include "fnk_sa.h"

#include "spine/export_lock.hpp"
#include "spine/sleep.hpp"

extern "C" {

// Touches nothing shared: no lock.
void DoSleep(int milliseconds) { fnk::sa::SleepMilliseconds(milliseconds); }

const char* inet_addrStr(void) {
  return fnk::sa::ExclusiveText([] { return std::string(); });
}

}  // extern "C"
