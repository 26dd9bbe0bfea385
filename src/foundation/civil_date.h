#pragma once
// Calendar arithmetic for the program's date-time values (days since
// 30 December 1899, local time, the time of day as the fraction).

#include <cmath>
#include <cstdint>

namespace foundation {

// 1 January 1970 as a day number of the date-time form.
inline constexpr int64_t kUnixEpochDay = 25569;

// Days since 1 January 1970 of a proleptic Gregorian date.
[[nodiscard]] constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day number counted from 1 January 1970.
constexpr void CivilFromDays(int64_t z, int64_t* year, int64_t* month, int64_t* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

struct CivilDateTime {
  int64_t year = 0, month = 0, day = 0;
  int64_t hour = 0, minute = 0, second = 0;
};

// A date-time value broken down, rounded to the nearest second.
[[nodiscard]] inline CivilDateTime DecodeCivilDateTime(double date_time) {
  const auto total = static_cast<int64_t>(std::floor(date_time * 86400.0 + 0.5));
  int64_t days = total / 86400;
  int64_t secs = total % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  CivilDateTime t;
  CivilFromDays(days - kUnixEpochDay, &t.year, &t.month, &t.day);
  t.hour = secs / 3600;
  t.minute = secs / 60 % 60;
  t.second = secs % 60;
  return t;
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1899, 12, 30) == -kUnixEpochDay);

}  // namespace foundation
