#pragma once

#include "base/expected.hpp"
#include "db/errors.hpp"
// Epoch milliseconds and UTC civil date-times. The supported range is the years -32767 to 32767;
// every conversion outside it is refused, so no caller formats or iterates a date it cannot name.

#include <cstdint>
#include <expected>
#include <string>

namespace vx::dayra {

struct UtcDateTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

inline constexpr std::int64_t kMinYear = -32767;
inline constexpr std::int64_t kMaxYear = 32767;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (any range of int64 days that
// fits the years above).
std::int64_t days_from_civil(std::int64_t y, int m, int d);
void civil_from_days(std::int64_t days, std::int64_t& y, int& m, int& d);
// 0 = Sunday ... 6 = Saturday.
int weekday_from_days(std::int64_t days);

// Seconds are floored (-1 ms is 1969-12-31 23:59:59.999). Outside the range: InvalidInput
// "epoch_ms {v} hors de la plage de dates prise en charge (UTC)".
Expected<UtcDateTime, StoreError> epoch_ms_to_utc(std::int64_t epoch_ms);
// The same conversion for the iCalendar export; its message has no final " (UTC)".
Expected<UtcDateTime, StoreError> export_epoch_ms_to_utc(std::int64_t epoch_ms);
// "YYYYMMDDTHHMMSSZ"; the milliseconds are dropped.
Expected<std::string, StoreError> epoch_ms_to_ical_utc(std::int64_t epoch_ms);
std::string format_ical_utc(const UtcDateTime& t);

std::int64_t utc_to_epoch_ms(const UtcDateTime& t);

// floor(a / b) for b > 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b) != 0 && (a < 0)) --q;
  return q;
}

}  // namespace vx::dayra
