// The INI reader on any text: parse, look up, change, write back, parse again.
// The input's first line is also set as a value: what was set reads back
// equal (CR, LF and NUL as blanks), edge blanks, quotes and brackets included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fnk/platform/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string value = text.substr(0, text.find('\n'));
  std::string expected = value;
  for (char& c : expected) {
    if (c == '\r' || c == '\0') c = ' ';
  }
  for (auto page : {fnk::platform::CodePage::Utf8, fnk::platform::CodePage::Cp1251}) {
    fnk::platform::ProfileFile file(page);
    file.Parse(text);
    std::string old = file.Get("NETWORK", "0NODENAME", "");
    file.Set("NETWORK", "0NODENAME", old + text.substr(0, 40));
    file.Set("NETWORK", "1NODENAME", value);
    file.ClearSection("Data");
    // What was set reads back the same from the written text, and a second
    // round changes nothing.
    fnk::platform::ProfileFile again(page);
    again.Parse(file.Text());
    if (again.Get("NETWORK", "0NODENAME", "?") != file.Get("NETWORK", "0NODENAME", "!")) __builtin_trap();
    if (again.Get("NETWORK", "1NODENAME", "?") != expected) __builtin_trap();
    fnk::platform::ProfileFile third(page);
    third.Parse(again.Text());
    if (third.Text() != again.Text()) __builtin_trap();
  }
  return 0;
}
