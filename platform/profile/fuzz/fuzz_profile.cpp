// The INI reader on any text: parse, look up, change, write back, parse again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fnk/platform/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto page : {fnk::platform::CodePage::Utf8, fnk::platform::CodePage::Cp1251}) {
    fnk::platform::ProfileFile file(page);
    file.Parse(text);
    std::string value = file.Get("NETWORK", "0NODENAME", "");
    file.Set("NETWORK", "0NODENAME", value + text.substr(0, 40));
    file.ClearSection("Data");
    // What was set reads back the same from the written text, and a second
    // round changes nothing.
    fnk::platform::ProfileFile again(page);
    again.Parse(file.Text());
    if (again.Get("NETWORK", "0NODENAME", "?") != file.Get("NETWORK", "0NODENAME", "!")) __builtin_trap();
    fnk::platform::ProfileFile third(page);
    third.Parse(again.Text());
    if (third.Text() != again.Text()) __builtin_trap();
  }
  return 0;
}
