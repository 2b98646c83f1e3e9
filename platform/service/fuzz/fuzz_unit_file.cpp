// The unit reader on any text, and the unit writer on any path: what it writes reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fnk/service/unit_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto entries = fnk::service::ParseUnitFile(text);
  for (const auto& entry : entries) {
    if (entry.section.empty() || entry.key.empty()) std::abort();
  }
  const auto unit = fnk::service::UnitText({"Fennick Service", text, {"Fennick", "Service"}, size % 2 == 0});
  if (unit) {
    const auto parsed = fnk::service::ParseUnitFile(*unit);
    const auto exec = fnk::service::UnitValue(parsed, "Service", "ExecStart");
    if (!exec || exec->rfind(*fnk::service::QuoteExecPath(text), 0) != 0) std::abort();
  }
  return 0;
}
