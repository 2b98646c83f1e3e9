// The values file of a registry key: parse, and a parsed file formats back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fnk/service/registry_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto values = fnk::service::ParseRegistryValues(text);
  if (values) {
    const std::string again = fnk::service::FormatRegistryValues(*values);
    const auto reparsed = fnk::service::ParseRegistryValues(again);
    if (!reparsed || *reparsed != *values) std::abort();
  }
  return 0;
}
