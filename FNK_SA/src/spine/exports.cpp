// Exports of the spine: thin guards over the C++ code.
#include "fnk_sa.h"

#include "spine/result_buffer.hpp"
#include "spine/sleep.hpp"

extern "C" {

void DoSleep(int milliseconds) { fnk::sa::SleepMilliseconds(milliseconds); }

const char* inet_addrStr(void) { return fnk::sa::ReturnText(""); }

}  // extern "C"
