/*
 * Turns integers into decimal, uppercase hexadecimal or zero-padded decimal text, and reads
 * unsigned or signed decimal text back within caller-given bounds. ParseSigned splits off a
 * leading minus and reuses ParseDigits for the magnitude, so both parsers accept only plain ASCII
 * digits.
 */
#include "fnk/platform/number_format.hpp"

#include <charconv>

namespace fnk::platform {

std::string FormatUnsigned(std::uint64_t value) {
  // 24 bytes hold the longest result: 20 digits for UINT64_MAX, or a minus and 19 digits for
  // INT64_MIN.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string FormatSigned(std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string FormatHex(std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string out(buf, res.ptr);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string FormatZeroPadded(std::uint64_t value, std::size_t width) {
  std::string digits = FormatUnsigned(value);
  // Never cuts digits: FormatZeroPadded(1234, 2) gives "1234", and FormatZeroPadded(7, 3) gives
  // "007".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool ParseDigits(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty()) return false;
  for (char c : text) {
    // Rejects signs, spaces and an empty text before from_chars runs.
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for 64 bits comes back as an error from from_chars, so overflow fails rather
  // than wrapping.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || value > max) return false;
  out = value;
  return true;
}

bool ParseSigned(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  if (!ParseDigits(text, UINT64_MAX, magnitude)) return false;
  if (negative) {
    // The magnitude 9223372036854775808 is allowed only as INT64_MIN, which cannot be made by
    // negating a positive int64_t. "-0" gives 0, and a lone "-" fails in ParseDigits.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    const std::int64_t value = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                   ? INT64_MIN
                                   : -static_cast<std::int64_t>(magnitude);
    if (value < min || value > max) return false;
    out = value;
    return true;
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const auto value = static_cast<std::int64_t>(magnitude);
  if (value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace fnk::platform
