#include "header_encoder.hpp"

#include <algorithm>

#include "base64.hpp"

namespace fnk::sa {
namespace {

bool IsUtf8Charset(std::string_view charset) { return charset == "utf-8"; }

// Bytes from `pos` that fit into `budget` encoded characters without splitting a UTF-8 sequence.
std::size_t ChunkLength(std::string_view text, std::size_t pos, std::size_t budget, bool utf8) {
  std::size_t max_bytes = budget / 4 * 3;
  if (max_bytes == 0) max_bytes = 1;
  std::size_t n = std::min(max_bytes, text.size() - pos);
  if (utf8 && pos + n < text.size()) {
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[pos + cut]) & 0xC0) == 0x80) --cut;
    if (cut > 0) n = cut;
  }
  return n;
}

}  // namespace

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string EncodeHeaderText(std::string_view text, std::string_view charset) {
  if (IsAscii(text)) return std::string(text);
  const std::string prefix = "=?" + std::string(charset) + "?B?";
  const std::size_t overhead = prefix.size() + 2;
  const std::size_t budget = overhead < 75 ? 75 - overhead : 4;
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = ChunkLength(text, pos, budget, IsUtf8Charset(charset));
    if (!out.empty()) out += "\r\n ";
    out += prefix + Base64(text.substr(pos, n)) + "?=";
    pos += n;
  }
  return out;
}

std::string EncodeParameter(std::string_view name, std::string_view value, std::string_view charset) {
  std::string out(name);
  if (IsAscii(value)) {
    out += "=\"";
    for (char c : value) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  static const char kHex[] = "0123456789ABCDEF";
  out += "*=";
  out += charset;
  out += "''";
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_' || c == '~' || c == '!' || c == '$' || c == '&' || c == '+' || c == '^' ||
                 c == '`' || c == '|' || c == '#';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace fnk::sa
