// Arbitrary host texts into Message::ParseRaw and ToText.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "message/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each input is parsed once per code page, so both the UTF-8 and Cp1251 paths of ParseRaw and
  // ToText see the same bytes.
  for (auto page : {fnk::platform::CodePage::Utf8, fnk::platform::CodePage::Cp1251}) {
    // A fresh Message for each page keeps state from the first parse out of the second.
    transport::Message message(transport::PeerAddress("127.0.0.1", 5000));
    try {
      message.ParseRaw(text, page);
      (void)message.ToText(page);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
