/*
 * Turns directory times into local-time text produced by FormatDigits14. FILETIME ticks are
 * shifted to Unix seconds. Time strings are parsed, range-checked, and read as UTC with timegm
 * before conversion.
 */
#include "text/time_text.hpp"

#include <ctime>

#include "fnk/platform/time_format.hpp"

namespace fnk::tools {
namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::string LocalText(std::time_t seconds) {
  platform::CivilTime local;
  if (!platform::ToLocal(seconds, local)) return {};
  return platform::FormatDigits14(local);
}

}  // namespace

std::string FileTimeText(std::int64_t ticks) {
  const auto bits = static_cast<std::uint64_t>(ticks);
  if (ticks <= 0 || (bits & 0xFFFFFFFFu) == 0xFFFFFFFFu) return {};  // before 1601 is not a time
  // 116444736000000000 is the count of 100 ns ticks from 1601 to 1970; dividing by 10^7 gives
  // seconds.
  const std::int64_t seconds = (ticks - 116444736000000000LL) / 10000000LL;
  return LocalText(static_cast<std::time_t>(seconds));
}

std::string UtcTimeText(std::string_view value) {
  std::tm t{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t at = 0;
  // A value of 15 or more characters starts with a four-digit year; shorter ones start with two
  // digits.
  if (value.size() >= 15 && Digits(value, 0, 4, year)) {
    at = 4;
  } else if (Digits(value, 0, 2, year)) {
    // Two-digit years below 50 map to 20xx and the rest to 19xx: 49 gives 2049, and 50 gives 1950.
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else {
    return {};
  }
  if (!Digits(value, at, 2, month) || !Digits(value, at + 2, 2, day) || !Digits(value, at + 4, 2, hour) ||
      !Digits(value, at + 6, 2, minute) || !Digits(value, at + 8, 2, second)) {
    return {};
  }
  // Second 60 is accepted, and the day is checked against that month's length in that year.
  if (month < 1 || month > 12 || day < 1 || day > platform::DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return {};
  }
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC, then LocalText converts the result to local time.
  return LocalText(timegm(&t));
}

}  // namespace fnk::tools
