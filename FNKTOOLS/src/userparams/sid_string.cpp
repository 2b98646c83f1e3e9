/*
 * Parses a string SID into its byte form. The text after "S-" is split at each '-', and the
 * revision and part count are checked. The authority is read in decimal or hexadecimal. The result
 * is the revision, the sub-authority count, six authority bytes most significant first, and each
 * sub-authority least significant first.
 */
#include "userparams/sid_string.hpp"

#include <cstdint>
#include <vector>

namespace fnk::tools {
namespace {

bool Decimal(std::string_view digits, std::uint64_t max, std::uint64_t& out) {
  // The overflow check runs after each digit, so out never passes max before the next multiply;
  // "4294967296" fails at its last digit.
  if (digits.empty() || digits.size() > 20) return false;
  out = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
    if (out > max) return false;
  }
  return true;
}

bool Hexadecimal(std::string_view digits, std::uint64_t& out) {
  // Twelve hexadecimal digits are 48 bits, exactly the six-byte authority, so no overflow check is
  // needed; "0x1000000000000" has 13 digits and is refused.
  if (digits.empty() || digits.size() > 12) return false;
  out = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    out = out * 16 + static_cast<unsigned>(v);
  }
  return true;
}

}  // namespace

std::optional<std::string> ParseStringSid(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 2;
  // The pass at the end of the text collects the last part. Empty parts from "--" or a trailing
  // '-' are kept, and Decimal later refuses them, as in "S-1-5-18-".
  for (std::size_t i = 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // revision, authority, then 0 to 15 sub-authorities
  if (parts.size() < 2 || parts.size() > 17 || parts[0] != "1") return std::nullopt;
  std::uint64_t authority = 0;
  std::string_view a = parts[1];
  // Needs at least one digit after "0x"; a bare "0x" falls through to Decimal and fails on the
  // 'x'.
  if (a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X')) {
    if (!Hexadecimal(a.substr(2), authority)) return std::nullopt;
  } else if (!Decimal(a, 0xFFFFFFFFull, authority)) {
    return std::nullopt;
  }
  std::string sid;
  sid += static_cast<char>(1);
  // Parts minus revision and authority; at most 15, so it fits in one byte.
  sid += static_cast<char>(parts.size() - 2);
  // Shifts 40 down to 0 give six bytes, big-endian: authority 5 becomes 00 00 00 00 00 05.
  for (int shift = 40; shift >= 0; shift -= 8) sid += static_cast<char>((authority >> shift) & 0xFF);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::uint64_t sub = 0;
    if (!Decimal(parts[i], 0xFFFFFFFFull, sub)) return std::nullopt;
    // Little-endian: 1000 becomes E8 03 00 00.
    for (int shift = 0; shift < 32; shift += 8) sid += static_cast<char>((sub >> shift) & 0xFF);
  }
  return sid;
}

}  // namespace fnk::tools
