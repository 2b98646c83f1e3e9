/*
 * Formats 16 GUID octets as hexadecimal text, reading the first three fields little-endian. It can
 * also build such a text from bytes read with getrandom.
 */
#include "text/guid_text.hpp"

#include <sys/random.h>

#include <cstdint>

namespace fnk::tools {
namespace {

const char kHex[] = "0123456789ABCDEF";

// Assembles count bytes little-endian: the bytes 78 56 34 12 yield 0x12345678.
std::uint32_t Little(std::string_view octets, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(octets[at + i - 1]);
  return value;
}

// Upper-case hexadecimal with at least `digits` digits.
std::string Hex(std::uint32_t value, std::size_t digits) {
  std::string text;
  do {
    // Digits are prepended low nibble first, and the do loop gives "0" for a zero value before
    // padding.
    text.insert(text.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

}  // namespace

std::string GuidToText(std::string_view octets) {
  if (octets.size() < 16) return {};
  std::string text = "{" + Hex(Little(octets, 0, 4), 8) + "-" + Hex(Little(octets, 4, 2), 4) + "-" +
                     Hex(Little(octets, 6, 2), 4) + "-";
  for (std::size_t i = 8; i < 16; ++i) {
    if (i == 10) text += '-';
    text += Hex(static_cast<unsigned char>(octets[i]), 2);
  }
  return text + "}";
}

std::string MakeGuidText(std::string_view octets) {
  if (octets.size() != 16) return {};
  // Data1 is padded only to 4 digits here, so 0x00001234 prints as "1234".
  std::string text = Hex(Little(octets, 0, 4), 4) + "-" + Hex(Little(octets, 4, 2), 4) + "-" +
                     Hex(Little(octets, 6, 2), 2) + "-";
  for (std::size_t i = 8; i < 16; ++i) {
    if (i == 10) text += '-';
    text += Hex(static_cast<unsigned char>(octets[i]), 2);
  }
  return text;
}

std::string MakeGuidText() {
  char octets[16] = {};
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked. The loop resumes where it stopped until all 16
  // are filled, or a call returns 0 or an error.
  while (done < sizeof octets) {
    ssize_t n = getrandom(octets + done, sizeof octets - done, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return MakeGuidText(std::string_view(octets, sizeof octets));
}

}  // namespace fnk::tools
