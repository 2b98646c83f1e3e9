/*
 * Renders a binary SID as text: the revision, the identifier authority read big-endian, then each
 * sub-authority read little-endian.
 */
#include "text/sid_text.hpp"

#include <cstdint>

#include "fnk/platform/number_format.hpp"

namespace fnk::tools {

std::string SidToText(std::string_view octets) {
  if (octets.size() < 8) return {};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(octets[i])); };
  const std::size_t count = byte(1);
  // The length must be exactly 8 plus 4 per sub-authority, for example 28 bytes for a count of 5.
  if (byte(0) != 1 || count > 15 || octets.size() != 8 + 4 * count) return {};
  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < 8; ++i) authority = (authority << 8) | byte(i);
  std::string text = "S-1-";
  // Authorities below 2^32 print in decimal; larger ones print as "0x" and 12 zero-padded
  // hexadecimal digits.
  if (authority < (std::uint64_t{1} << 32)) {
    text += platform::FormatUnsigned(authority);
  } else {
    std::string hex = platform::FormatHex(authority);
    text += "0x" + std::string(12 - hex.size(), '0') + hex;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = 8 + 4 * k;
    std::uint64_t sub = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
    text += "-" + platform::FormatUnsigned(sub);
  }
  return text;
}

}  // namespace fnk::tools
