// The address parser: whatever it accepts formats back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "spine/ipv4_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint32_t value = 0;
  if (fnk::sa::ParseIPv4(text, value) && fnk::sa::FormatIPv4(value) != text) __builtin_trap();
  return 0;
}
