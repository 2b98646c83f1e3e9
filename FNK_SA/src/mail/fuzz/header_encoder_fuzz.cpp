#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "header_encoder.hpp"

namespace {

// Words of at most 75 characters, separated by CR LF and a blank, nothing else.
void CheckWords(const std::string& encoded) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = encoded.find("\r\n ", start);
    std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.size() > 75 || word.find_first_of("\r\n ") != std::string::npos) std::abort();
    if (end == std::string::npos) break;
    start = end + 3;
  }
}

bool HasControl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Texts with control characters, quotes, blanks at the ends: an encoded text
// never carries a line break except the folds between words; a parameter
// never one at all; a display name reads back as it was; a folded line
// unfolds to itself and keeps to 998 bytes when folding can.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* charset : {"utf-8", "windows-1251"}) {
    std::string encoded = fnk::sa::EncodeHeaderText(text, charset);
    if (fnk::sa::IsAscii(text)) {
      if (encoded != text) std::abort();
    } else {
      CheckWords(encoded);
    }
    std::string parameter = fnk::sa::EncodeParameter("filename", text, charset);
    if (HasControl(parameter)) std::abort();
    if ((!fnk::sa::IsAscii(text) || HasControl(text)) && parameter.find_first_of("\" ") != std::string::npos) {
      std::abort();
    }
    std::string name = fnk::sa::EncodeDisplayName(text, charset);
    if (!fnk::sa::IsAscii(text) || HasControl(text)) {
      CheckWords(name);
    } else if (name != text) {
      std::string back;
      for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\') ++i;
        back += name[i];
      }
      if (name.size() < 2 || name[0] != '"' || name.back() != '"' || back != text || HasControl(name)) std::abort();
    }
  }
  if (text.find_first_of("\r\n") == std::string::npos) {
    std::string field = "Subject: " + text;
    const bool fits = fnk::sa::FoldLongLines(field);
    std::string unfolded;
    std::size_t longest = 0, start = 0;
    for (std::size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
      if (end + 2 >= field.size() || (field[end + 2] != ' ' && field[end + 2] != '\t')) std::abort();
      longest = std::max(longest, end - start);
      unfolded += field.substr(start, end - start);
    }
    longest = std::max(longest, field.size() - start);
    unfolded += field.substr(start);
    if (unfolded != "Subject: " + text) std::abort();
    if (fits && longest > fnk::sa::kMaxHeaderLine) std::abort();
    if (!fits && longest <= fnk::sa::kMaxHeaderLine) std::abort();
  }
  return 0;
}
