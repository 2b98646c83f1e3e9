// Splits any parameter text; every argument must come from the text's own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fnk/platform/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  for (const std::string& arg : fnk::platform::SplitCommandLine(text)) {
    total += arg.size();
    if (arg.find_first_of(" \t") != std::string::npos && text.find('"') == std::string_view::npos) std::abort();
  }
  if (total > size) std::abort();
  return 0;
}
