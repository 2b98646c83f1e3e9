#pragma once
// Locale-free formatting and strict parsing of numbers: a host's global
// locale never changes a byte that we write or read.
#include <cstdint>
#include <string>
#include <string_view>

namespace fnk::platform {

std::string FormatUnsigned(std::uint64_t value);
std::string FormatSigned(std::int64_t value);
// Upper-case hexadecimal without leading zeros ("0" for zero).
std::string FormatHex(std::uint64_t value);
// Decimal, filled with "0" on the left to `width` digits (never cut).
std::string FormatZeroPadded(std::uint64_t value, std::size_t width);

// One or more ASCII digits and nothing else, value at most `max`.
// No sign, no blanks, no grouping.
bool ParseDigits(std::string_view text, std::uint64_t max, std::uint64_t& out);

// As ParseDigits, but with an optional leading "-" for a negative value in
// [min, max]. No "+".
bool ParseSigned(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out);

}  // namespace fnk::platform
