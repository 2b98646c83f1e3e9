// The unit reader on any text, and the unit writer on any path: what it writes reads back,
// holds nothing systemd refuses, and names the path itself once "%%" is read as "%".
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
    const std::string quoted = *fnk::service::QuoteExecPath(text);
    if (!exec || exec->rfind(quoted, 0) != 0) std::abort();
    for (char c : text) {
      if (c == '\\' || c == '\'' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    std::string path;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
      path += quoted[i];
      if (quoted[i] == '%') ++i;
    }
    if (path != text) std::abort();
  }
  return 0;
}
