// The IPv4 texts of outside input: any bytes give a bounded answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/ipv4_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The bytes up to the first newline are the address and the rest are the mask; with no newline
  // the mask is empty.
  std::size_t split = text.find('\n');
  std::string address = text.substr(0, split);
  std::string mask = split == std::string::npos ? "" : text.substr(split + 1);
  int valid = fnk::tools::IsValidIPv4(address.c_str());
  std::string decimal = fnk::tools::IPv4ToDecimalText(address.c_str());
  std::string subnet = fnk::tools::SubnetFromIPAndMask(address.c_str(), mask.c_str());
  if (valid > 1 || decimal.empty() || decimal.size() > 10 || subnet.size() < 7 || subnet.size() > 15) std::abort();
  return 0;
}
