#pragma once
// Calendar times and their text forms, without locales.
#include <ctime>
#include <string>
#include <string_view>

namespace fnk::platform {

// A broken-down time in whole seconds. month 1-12.
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CivilTime& other) const;
};

// Days of that month of the Gregorian calendar; 0 for a month not 1-12.
int DaysInMonth(int year, int month);

// False when the conversion fails (never throws).
bool LocalNow(CivilTime& out);
bool UtcNow(CivilTime& out);
bool ToLocal(std::time_t seconds, CivilTime& out);
bool ToUtc(std::time_t seconds, CivilTime& out);

// "2022-Dec-08 12:48:13"
std::string FormatSimple(const CivilTime& t);
// "20221208T124813"
std::string FormatIsoBasic(const CivilTime& t);
// "20221208124813"
std::string FormatDigits14(const CivilTime& t);

// "YYYYMMDDTHHMMSS" with an optional fraction (",f..." or ".f...") that is
// dropped. Fields are range-checked (a real calendar date, 00-23:59:59).
bool ParseIsoBasic(std::string_view text, CivilTime& out);

}  // namespace fnk::platform
