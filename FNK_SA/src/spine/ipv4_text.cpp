/*
 * Converts between dotted-decimal text and host-order 32-bit addresses.
 */
#include "spine/ipv4_text.hpp"

#include <cstdio>

namespace fnk::sa {

bool ParseIPv4(std::string_view text, std::uint32_t& host_order) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t pos = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    unsigned part = 0;
    // The read stops after 4 digits, so "0001" is rejected by digits > 3 and part never exceeds
    // 9999.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      part = part * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    // text[pos - digits] is the part's first digit: "0" passes, "01" fails.
    if (digits == 0 || digits > 3 || part > 255 || (digits > 1 && text[pos - digits] == '0')) return false;
    value = (value << 8) | part;
    if (++parts < 4) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  host_order = value;
  return true;
}

std::string FormatIPv4(std::uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
  return text;
}

}  // namespace fnk::sa
