/*
 * Converts between epoch milliseconds and UTC calendar fields with integer arithmetic alone. A
 * conversion checks the range, splits off the whole days, then turns the day number into a date
 * and the remainder into a time of day. The way back sums the same parts and checks no range.
 */
#include "dayra/recurrence/utc_time.hpp"
#include "base/try.hpp"
#include "db/errors.hpp"

#include <fmt/format.h>

namespace vx::dayra {

// Counts years from March, so that a leap day falls at the end of its year, in eras of 400 years
// (146097 days). For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
// 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Day 0 gives 4, a Thursday. Below -4 the remainder is zero or negative, hence the + 6: day -5
// gives 6, a Saturday.
int weekday_from_days(std::int64_t z) { return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6); }

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
const std::int64_t kMinMs = days_from_civil(kMinYear, 1, 1) * kMsPerDay;
const std::int64_t kMaxMs = days_from_civil(kMaxYear + 1, 1, 1) * kMsPerDay - 1;

Expected<UtcDateTime, StoreError> convert(std::int64_t ms, std::string_view suffix) {
  if (ms < kMinMs || ms > kMaxMs) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("epoch_ms {} hors de la plage de dates prise en charge{}", ms, suffix)));
  }
  // Floored, so the remainder is never negative: -1 ms is day -1 with 86399999 ms left.
  const std::int64_t days = floor_div(ms, kMsPerDay);
  std::int64_t rem = ms - days * kMsPerDay;
  UtcDateTime t;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rem / 3'600'000);
  rem %= 3'600'000;
  t.minute = static_cast<int>(rem / 60'000);
  rem %= 60'000;
  t.second = static_cast<int>(rem / 1000);
  t.millisecond = static_cast<int>(rem % 1000);
  return t;
}

}  // namespace

Expected<UtcDateTime, StoreError> epoch_ms_to_utc(std::int64_t epoch_ms) { return convert(epoch_ms, " (UTC)"); }

Expected<UtcDateTime, StoreError> export_epoch_ms_to_utc(std::int64_t epoch_ms) { return convert(epoch_ms, ""); }

std::string format_ical_utc(const UtcDateTime& t) {
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

Expected<std::string, StoreError> epoch_ms_to_ical_utc(std::int64_t epoch_ms) {
  VX_TRY(auto t, epoch_ms_to_utc(epoch_ms));
  return format_ical_utc(t);
}

std::int64_t utc_to_epoch_ms(const UtcDateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * kMsPerDay + t.hour * 3'600'000LL + t.minute * 60'000LL +
         t.second * 1000LL + t.millisecond;
}

}  // namespace vx::dayra
