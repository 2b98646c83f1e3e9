// Parses any stat line; a parsed name must lie inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fnk/platform/stat_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  fnk::platform::StatLine out;
  if (fnk::platform::ParseStatLine(line, out)) {
    if (out.pid <= 0 || out.name.data() < line.data() || out.name.data() + out.name.size() > line.data() + size)
      std::abort();
  }
  return 0;
}
