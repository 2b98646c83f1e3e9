/*
 * Splits brace-delimited lists and parses one strict braced GUID into sixteen octets; HexDigit
 * maps a hex character to its value, or to -1 if it is not one.
 */
#include "paths/guid_list.hpp"

namespace fnk::tools {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> SplitBraceList(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // i runs one past the end so the last run is kept: "{a}{b}c" gives a, b, c, and "{}{}" gives
  // nothing.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '{' && text[i] != '}') continue;
    if (i > start) entries.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return entries;
}

bool GuidFromStringA(std::string_view text, std::string& octets) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::string_view hex = text.substr(1, 36);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) {
    if (hex[dash] != '-') return false;
  }
  unsigned char bytes[16];
  std::size_t count = 0;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    // Digits are read in pairs, and no pair crosses a dash, because every dash-separated group has
    // an even length.
    int high = HexDigit(hex[i]), low = i + 1 < hex.size() ? HexDigit(hex[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    bytes[count++] = static_cast<unsigned char>(high * 16 + low);
    ++i;
  }
  if (count != 16) return false;
  // Data1, Data2 and Data3 as they are written are big-endian numbers.
  const unsigned char order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  octets.assign(16, '\0');
  for (std::size_t i = 0; i < 16; ++i) octets[i] = static_cast<char>(bytes[order[i]]);
  return true;
}

}  // namespace fnk::tools
