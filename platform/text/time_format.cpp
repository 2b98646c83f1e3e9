/*
 * Converts between time_t, broken-down calendar times and fixed-width text with no locale,
 * building each field through Put. ToLocal and ToUtc fill a CivilTime through FromTm, and the
 * formatters write it out. ParseIsoBasic checks the whole text before it changes its output.
 */
#include "fnk/platform/time_format.hpp"

#include <array>

namespace fnk::platform {
namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes the lowest `width` decimal digits, zero-padded: Put(out, 7, 2) appends "07", Put(out,
// 12345, 4) appends "2345"; width must not exceed 8.
void Put(std::string& out, int value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

bool FromTm(const std::tm& tm, CivilTime& out) {
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
  // Years outside 0-9999 fail, so each year fits the four digits the formatters write.
  return out.year >= 0 && out.year <= 9999;
}

// The caller guarantees that pos + count lies within text; there is no bounds check here.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // Covers the century rule: 1900 gives 28 days and 2000 gives 29.
  return month == 2 && IsLeap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

bool CivilTime::operator==(const CivilTime& o) const {
  return year == o.year && month == o.month && day == o.day && hour == o.hour &&
         minute == o.minute && second == o.second;
}

bool ToLocal(std::time_t seconds, CivilTime& out) {
  std::tm tm{};
  return localtime_r(&seconds, &tm) != nullptr && FromTm(tm, out);
}

bool ToUtc(std::time_t seconds, CivilTime& out) {
  std::tm tm{};
  return gmtime_r(&seconds, &tm) != nullptr && FromTm(tm, out);
}

bool LocalNow(CivilTime& out) { return ToLocal(std::time(nullptr), out); }
bool UtcNow(CivilTime& out) { return ToUtc(std::time(nullptr), out); }

std::string FormatSimple(const CivilTime& t) {
  std::string out;
  out.reserve(20);
  Put(out, t.year, 4);
  out += '-';
  out += t.month >= 1 && t.month <= 12 ? kMonths[static_cast<std::size_t>(t.month - 1)] : "???";
  out += '-';
  Put(out, t.day, 2);
  out += ' ';
  Put(out, t.hour, 2);
  out += ':';
  Put(out, t.minute, 2);
  out += ':';
  Put(out, t.second, 2);
  return out;
}

std::string FormatIsoBasic(const CivilTime& t) {
  std::string out;
  out.reserve(15);
  Put(out, t.year, 4);
  Put(out, t.month, 2);
  Put(out, t.day, 2);
  out += 'T';
  Put(out, t.hour, 2);
  Put(out, t.minute, 2);
  Put(out, t.second, 2);
  return out;
}

std::string FormatDigits14(const CivilTime& t) {
  std::string out = FormatIsoBasic(t);
  // Position 8 is the 'T': "20221208T124813" becomes "20221208124813".
  out.erase(8, 1);
  return out;
}

bool ParseIsoBasic(std::string_view text, CivilTime& out) {
  // The length check comes first and makes every Digits call below stay in range.
  if (text.size() < 15 || text[8] != 'T') return false;
  if (text.size() > 15) {
    const std::string_view fraction = text.substr(15);
    // A fraction needs a separator and at least one digit: ",5" passes, but a bare "," or "x5"
    // fails.
    if (fraction.size() < 2 || (fraction[0] != ',' && fraction[0] != '.')) return false;
    for (char c : fraction.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  CivilTime t;
  if (!Digits(text, 0, 4, t.year) || !Digits(text, 4, 2, t.month) || !Digits(text, 6, 2, t.day) ||
      !Digits(text, 9, 2, t.hour) || !Digits(text, 11, 2, t.minute) ||
      !Digits(text, 13, 2, t.second)) {
    return false;
  }
  // The day is checked against its real month, so 20230229T000000 fails (28 days) while
  // 20240229T000000 passes.
  if (t.year < 1400 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return false;
  }
  out = t;
  return true;
}

}  // namespace fnk::platform
