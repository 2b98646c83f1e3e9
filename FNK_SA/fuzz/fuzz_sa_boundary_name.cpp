// Names from the network: the boundary text never holds a line break or a
// NUL, and is valid UTF-8 when the boundary is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"
#include "resources/boundary_name.hpp"
#include "resources/smb_enumerator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto page : {fnk::platform::CodePage::Utf8, fnk::platform::CodePage::Cp1251}) {
    const std::string name = fnk::sa::ToBoundaryName(text, page);
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) __builtin_trap();
    if (page == fnk::platform::CodePage::Utf8 && !fnk::platform::IsValidUtf8(name)) __builtin_trap();
  }
  const std::string url = fnk::sa::SmbUrl(text);
  if (url.find_first_of("/", 6) != std::string::npos) __builtin_trap();
  return 0;
}
