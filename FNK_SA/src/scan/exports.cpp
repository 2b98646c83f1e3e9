// Export of the scan list: a thin guard over the C++ code.
#include "fnk_sa.h"

#include "scan/scan_list.hpp"
#include "spine/result_buffer.hpp"

extern "C" const char* GetDataForIPScan(const char* startAddress, const char* endAddress, unsigned blockSize) {
  try {
    if (startAddress == nullptr || endAddress == nullptr) return fnk::sa::ReturnText("");
    return fnk::sa::ReturnText(fnk::sa::IpScanListToFile(startAddress, endAddress, blockSize));
  } catch (...) {
    return fnk::sa::ReturnText("");
  }
}
