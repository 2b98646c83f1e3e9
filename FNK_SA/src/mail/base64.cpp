/*
 * Encodes bytes into Base64 with "=" padding and no line breaks. Base64 returns a new string, and
 * AppendBase64 adds to an existing one.
 */
#include "base64.hpp"

namespace fnk::sa {
namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64(std::string_view data) {
  std::string out;
  AppendBase64(data, out);
  return out;
}

void AppendBase64(std::string_view data, std::string& out) {
  // Every 3 bytes, or part of 3, gives 4 characters: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, which split into four 6-bit alphabet indexes.
    unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives 2 characters and "==" ("M" gives "TQ=="); two bytes left give 3 characters
  // and "=".
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace fnk::sa
