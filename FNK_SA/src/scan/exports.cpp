// Export of the scan list: a thin guard over the C++ code.
#include "fnk_sa.h"

#include "scan/scan_list.hpp"
#include "spine/export_lock.hpp"

extern "C" const char* GetDataForIPScan(const char* startAddress, const char* endAddress, unsigned blockSize) {
  return fnk::sa::ExclusiveText([&] {
    if (startAddress == nullptr || endAddress == nullptr) return std::string();
    return fnk::sa::IpScanListToFile(startAddress, endAddress, blockSize);
  });
}
