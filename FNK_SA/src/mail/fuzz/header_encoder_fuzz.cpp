#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "header_encoder.hpp"

// An encoded text never carries a line break except the folds between words,
// and each word keeps to 75 characters.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* charset : {"utf-8", "windows-1251"}) {
    std::string encoded = fnk::sa::EncodeHeaderText(text, charset);
    if (fnk::sa::IsAscii(text)) {
      if (encoded != text) std::abort();
    } else {
      std::size_t start = 0;
      for (;;) {
        std::size_t end = encoded.find("\r\n ", start);
        std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (word.size() > 75 || word.find_first_of("\r\n ") != std::string::npos) std::abort();
        if (end == std::string::npos) break;
        start = end + 3;
      }
    }
    std::string parameter = fnk::sa::EncodeParameter("filename", text, charset);
    if (!fnk::sa::IsAscii(text) && parameter.find_first_of("\r\n\" ") != std::string::npos) std::abort();
  }
  return 0;
}
