#include "dayra/recurrence/expander.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <libical/ical.h>

#include "base/try.hpp"
#include "dayra/recurrence/utc_time.hpp"

namespace vx::dayra {

namespace {

constexpr std::int64_t kDay = 86'400;

// ---- text of the set ----------------------------------------------------------------------

// "[-]YYYY...MMDDTHHMMSSZ" to epoch seconds.
std::optional<std::int64_t> parse_utc_text(std::string_view s) {
  if (s.size() < 16 || s.back() != 'Z') return std::nullopt;
  const std::string_view tail = s.substr(s.size() - 12);  // MMDDTHHMMSSZ
  std::string_view year_text = s.substr(0, s.size() - 12);
  bool negative = false;
  if (!year_text.empty() && year_text.front() == '-') {
    negative = true;
    year_text.remove_prefix(1);
  }
  if (year_text.size() < 4 || year_text.size() > 6) return std::nullopt;
  auto digits = [](std::string_view d, std::int64_t& out) {
    out = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  std::int64_t year, month, day, hour, minute, second;
  if (!digits(year_text, year) || !digits(tail.substr(0, 2), month) || !digits(tail.substr(2, 2), day) ||
      tail[4] != 'T' || !digits(tail.substr(5, 2), hour) || !digits(tail.substr(7, 2), minute) ||
      !digits(tail.substr(9, 2), second)) {
    return std::nullopt;
  }
  if (negative) year = -year;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return days_from_civil(year, static_cast<int>(month), static_cast<int>(day)) * kDay + hour * 3600 + minute * 60 +
         second;
}

// ---- rule parts -----------------------------------------------------------------------------

struct Rule {
  icalrecurrencetype_frequency freq = ICAL_NO_RECURRENCE;
  std::int64_t interval = 1;
  int count = 0;
  std::optional<std::int64_t> until;
  std::vector<int> by_second, by_minute, by_hour, by_month_day, by_year_day, by_week_no, by_month, by_set_pos;
  struct Day {
    int weekday;  // 0 = Sunday
    int position;  // 0: every such weekday
  };
  std::vector<Day> by_day;
  int wkst = 1;  // the first day of a week, 0 = Sunday (RFC 5545's default: Monday)
};

template <std::size_t N>
std::vector<int> parts(const short (&a)[N]) {
  std::vector<int> out;
  for (std::size_t i = 0; i < N && a[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) out.push_back(a[i]);
  return out;
}

std::int64_t utc_timet(const icaltimetype& t) {
  return days_from_civil(t.year, t.month, t.day) * kDay + (t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second);
}

icaltimetype ical_utc(std::int64_t seconds) {
  static const icaltimezone* utc = icaltimezone_get_utc_timezone();
  return icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, utc);
}

Expected<icalrecurrencetype, std::string> parse_ical_rule(const std::string& text) {
  icalerror_clear_errno();
  icalrecurrencetype r = icalrecurrencetype_from_string(text.c_str());
  if (icalerrno != ICAL_NO_ERROR) {
    std::string why = icalerror_strerror(icalerrno);
    icalerror_clear_errno();
    return std::unexpected(why);
  }
  if (r.freq == ICAL_NO_RECURRENCE) return std::unexpected(std::string("FREQ is required"));
  return r;
}

Rule rule_parts(const icalrecurrencetype& r) {
  Rule rule;
  rule.freq = r.freq;
  rule.interval = r.interval > 0 ? r.interval : 1;
  rule.count = r.count;
  if (!icaltime_is_null_time(r.until)) rule.until = utc_timet(r.until);
  rule.by_second = parts(r.by_second);
  rule.by_minute = parts(r.by_minute);
  rule.by_hour = parts(r.by_hour);
  rule.by_month_day = parts(r.by_month_day);
  rule.by_year_day = parts(r.by_year_day);
  rule.by_week_no = parts(r.by_week_no);
  for (int m : parts(r.by_month)) rule.by_month.push_back(icalrecurrencetype_month_month(static_cast<short>(m)));
  rule.by_set_pos = parts(r.by_set_pos);
  for (int d : parts(r.by_day)) {
    const int wd = static_cast<int>(icalrecurrencetype_day_day_of_week(static_cast<short>(d)));
    rule.by_day.push_back({wd - 1, icalrecurrencetype_day_position(static_cast<short>(d))});
  }
  if (r.week_start >= ICAL_SUNDAY_WEEKDAY && r.week_start <= ICAL_SATURDAY_WEEKDAY) {
    rule.wkst = static_cast<int>(r.week_start) - 1;
  }
  return rule;
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The smallest value of `v` above `current` and below `limit`, or -1.
int next_allowed(const std::vector<int>& v, int current, int limit) {
  int best = -1;
  for (int x : v)
    if (x > current && x < limit && (best < 0 || x < best)) best = x;
  return best;
}

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m != 2) return kDays[m - 1];
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return leap ? 29 : 28;
}

// The most days one period of libical's MONTHLY or YEARLY iteration holds: its BYSETPOS picks
// among days, not instants. None for the other frequencies.
std::optional<int> days_per_period(const Rule& r) {
  if (r.freq == ICAL_YEARLY_RECURRENCE) return 366;
  if (r.freq == ICAL_MONTHLY_RECURRENCE) return 31;
  return std::nullopt;
}

// A rule that can never have an instant: months and month days that never meet
// (FREQ=...;BYMONTH=2;BYMONTHDAY=30), set positions all beyond the days of the period
// (FREQ=MONTHLY;BYSETPOS=366), or numbered weekdays all beyond the month or the year
// (FREQ=MONTHLY;BYDAY=53MO). libical would search for one until its step guard, for seconds.
// YEARLY with BYWEEKNO is our own stepper's, which answers such rules promptly.
bool never_matches(const Rule& r) {
  const bool libicals = r.freq == ICAL_YEARLY_RECURRENCE ? r.by_week_no.empty() : r.freq == ICAL_MONTHLY_RECURRENCE;
  if (libicals) {
    const int most_days = *days_per_period(r);
    if (!r.by_set_pos.empty() && std::all_of(r.by_set_pos.begin(), r.by_set_pos.end(),
                                             [&](int p) { return p == 0 || std::abs(p) > most_days; })) {
      return true;
    }
    const int most_weeks = r.freq == ICAL_MONTHLY_RECURRENCE || !r.by_month.empty() ? 5 : 53;
    if (!r.by_day.empty() && std::all_of(r.by_day.begin(), r.by_day.end(),
                                         [&](const Rule::Day& d) { return std::abs(d.position) > most_weeks; })) {
      return true;
    }
  }
  if (r.by_month.empty() || r.by_month_day.empty()) return false;
  for (int m : r.by_month) {
    if (m < 1 || m > 12) continue;
    const int longest = m == 2 ? 29 : days_in_month(2001, m);
    for (int d : r.by_month_day) {
      if (d < 0 ? -d <= longest : d <= longest) return false;
    }
  }
  return true;
}

// ---- the day-level and time-level limits of the stepper ------------------------------------

struct Civil {
  std::int64_t year;
  int month, day, weekday, year_day, days_in_year;
};

Civil civil_of_day(std::int64_t days) {
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.weekday = weekday_from_days(days);
  c.year_day = static_cast<int>(days - days_from_civil(c.year, 1, 1)) + 1;
  c.days_in_year = static_cast<int>(days_from_civil(c.year + 1, 1, 1) - days_from_civil(c.year, 1, 1));
  return c;
}

// The first day of week 1 of `year` for weeks starting on `wkst`: week 1 is the first week with
// at least four days in the year (ISO 8601 when wkst is Monday).
std::int64_t first_week_start(std::int64_t year, int wkst) {
  const std::int64_t jan1 = days_from_civil(year, 1, 1);
  const int into_week = (weekday_from_days(jan1) - wkst + 7) % 7;
  return jan1 - into_week + (into_week >= 4 ? 7 : 0);
}

// The week number of a day and the number of weeks of the week-year it belongs to (a day of late
// December can be in week 1 of the next year, one of early January in the last week of the
// year before).
void week_number(std::int64_t days, int wkst, int& week, int& weeks_in_year) {
  const std::int64_t start = days - (weekday_from_days(days) - wkst + 7) % 7;
  std::int64_t y;
  int m, d;
  civil_from_days(start + 3, y, m, d);
  const std::int64_t first = first_week_start(y, wkst);
  week = static_cast<int>((start - first) / 7) + 1;
  weeks_in_year = static_cast<int>((first_week_start(y + 1, wkst) - first) / 7);
}

bool week_allowed(const Rule& r, std::int64_t days) {
  int week, weeks;
  week_number(days, r.wkst, week, weeks);
  for (int w : r.by_week_no) {
    if (w == week || (w < 0 && weeks + 1 + w == week)) return true;
  }
  return false;
}

bool year_day_allowed(const Rule& r, const Civil& c) {
  if (r.by_year_day.empty()) return true;
  for (int d : r.by_year_day) {
    if (d == c.year_day || (d < 0 && c.days_in_year + 1 + d == c.year_day)) return true;
  }
  return false;
}

bool month_day_allowed(const Rule& r, const Civil& c) {
  if (r.by_month_day.empty()) return true;
  const int dim = days_in_month(c.year, c.month);
  for (int d : r.by_month_day) {
    if (d == c.day || (d < 0 && dim + 1 + d == c.day)) return true;
  }
  return false;
}

bool day_allowed(const Rule& r, std::int64_t days) {
  const Civil c = civil_of_day(days);
  if (!r.by_month.empty() && !contains(r.by_month, c.month)) return false;
  if (!r.by_week_no.empty() && !week_allowed(r, days)) return false;
  if (!year_day_allowed(r, c) || !month_day_allowed(r, c)) return false;
  if (!r.by_day.empty()) {
    const int dim = days_in_month(c.year, c.month);
    bool ok = false;
    for (const auto& d : r.by_day) {
      if (d.weekday != c.weekday) continue;
      if (d.position == 0 || (d.position > 0 && (c.day - 1) / 7 + 1 == d.position) ||
          (d.position < 0 && (dim - c.day) / 7 + 1 == -d.position)) {
        ok = true;
      }
    }
    if (!ok) return false;
  }
  return true;
}

// The period of the smallest time unit the rule moves by: 3600, 60 or 1 seconds.
std::int64_t unit_of(icalrecurrencetype_frequency f) {
  switch (f) {
    case ICAL_HOURLY_RECURRENCE: return 3600;
    case ICAL_MINUTELY_RECURRENCE: return 60;
    default: return 1;
  }
}

struct Collector {
  const RecurrenceSet& set;
  std::int64_t lower, upper;
  std::size_t max;
  StepBudget* budget = nullptr;
  Expansion out;
  bool full = false;

  // One more step: false, and the answer cut short, past the expansion's own guard or once the
  // shared budget is spent.
  bool step(std::size_t& steps, std::size_t guard) {
    if (++steps > guard || (budget && !budget->take())) {
      out.cut_short = true;
      return false;
    }
    return true;
  }

  // false once the answer holds more than max.
  bool take(std::int64_t t) {
    if (t < lower || t > upper) return true;
    if (std::binary_search(set.exdates.begin(), set.exdates.end(), t)) return true;
    if (out.starts.size() == max) {
      out.cut_short = true;
      full = true;
      return false;
    }
    out.starts.push_back(t);
    return true;
  }
};

// HOURLY, MINUTELY and SECONDLY.
void step_sub_daily(const Rule& r, std::int64_t dtstart, Collector& col) {
  const std::int64_t unit = unit_of(r.freq);
  const std::int64_t p0 = dtstart - (dtstart - floor_div(dtstart, unit) * unit);
  const std::int64_t step = r.interval * unit;
  const std::int64_t start_minute = floor_div(dtstart, 60) * 60;
  const int dt_second = static_cast<int>(dtstart - start_minute);
  const int dt_minute = static_cast<int>((dtstart - floor_div(dtstart, 3600) * 3600) / 60);

  // The instants of a period, relative to its start, before the limits of the period itself.
  std::vector<std::int64_t> offsets;
  if (r.freq == ICAL_HOURLY_RECURRENCE) {
    const std::vector<int> minutes = r.by_minute.empty() ? std::vector<int>{dt_minute} : r.by_minute;
    const std::vector<int> seconds = r.by_second.empty() ? std::vector<int>{dt_second} : r.by_second;
    for (int m : minutes)
      for (int s : seconds)
        if (m >= 0 && m < 60 && s >= 0 && s < 60) offsets.push_back(m * 60 + s);
  } else if (r.freq == ICAL_MINUTELY_RECURRENCE) {
    const std::vector<int> seconds = r.by_second.empty() ? std::vector<int>{dt_second} : r.by_second;
    for (int s : seconds)
      if (s >= 0 && s < 60) offsets.push_back(s);
  } else {
    offsets.push_back(0);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

  // The first period to look at: the one holding the lower bound, unless COUNT needs every one.
  std::int64_t k = 0;
  if (r.count == 0 && col.lower > p0) k = floor_div(col.lower - p0, step);
  // Jump to the first period starting at or after `t`.
  auto first_period_at = [&](std::int64_t t) {
    const std::int64_t n = (t - p0 + step - 1) / step;
    k = std::max(k + 1, n);
  };

  int seen = 0;
  std::size_t steps = 0;
  std::vector<std::int64_t> instants;
  while (true) {
    const std::int64_t p = p0 + k * step;
    if (p > col.upper || (r.until && p > *r.until)) return;
    if (!col.step(steps, kStepperStepGuard)) return;
    const std::int64_t days = floor_div(p, kDay);
    if (!day_allowed(r, days)) {
      first_period_at((days + 1) * kDay);
      continue;
    }
    // A unit the rule rules out is skipped up to the next value it allows.
    const std::int64_t hour_start = floor_div(p, 3600) * 3600;
    const int hour = static_cast<int>((p - days * kDay) / 3600);
    if (!r.by_hour.empty() && !contains(r.by_hour, hour)) {
      const int h = next_allowed(r.by_hour, hour, 24);
      first_period_at(h < 0 ? (days + 1) * kDay : days * kDay + h * 3600);
      continue;
    }
    if (r.freq != ICAL_HOURLY_RECURRENCE) {
      const int minute = static_cast<int>((p - hour_start) / 60);
      if (!r.by_minute.empty() && !contains(r.by_minute, minute)) {
        const int m = next_allowed(r.by_minute, minute, 60);
        first_period_at(m < 0 ? hour_start + 3600 : hour_start + m * 60);
        continue;
      }
    }
    if (r.freq == ICAL_SECONDLY_RECURRENCE) {
      const std::int64_t minute_start = floor_div(p, 60) * 60;
      const int second = static_cast<int>(p - minute_start);
      if (!r.by_second.empty() && !contains(r.by_second, second)) {
        const int sec = next_allowed(r.by_second, second, 60);
        first_period_at(sec < 0 ? minute_start + 60 : minute_start + sec);
        continue;
      }
    }

    instants.clear();
    for (std::int64_t off : offsets) instants.push_back(p + off);
    if (!r.by_set_pos.empty()) {
      std::vector<std::int64_t> picked;
      const int n = static_cast<int>(instants.size());
      for (int pos : r.by_set_pos) {
        const int i = pos > 0 ? pos - 1 : n + pos;
        if (pos != 0 && i >= 0 && i < n) picked.push_back(instants[static_cast<std::size_t>(i)]);
      }
      std::sort(picked.begin(), picked.end());
      picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
      instants.swap(picked);
    }
    for (std::int64_t t : instants) {
      if (t < dtstart) continue;
      if (r.until && t > *r.until) return;
      if (r.count && ++seen > r.count) return;
      if (t > col.upper) return;
      if (!col.take(t)) return;
    }
    ++k;
  }
}

// The times of day of a day-level rule, in seconds after midnight, ascending: BYHOUR × BYMINUTE
// × BYSECOND, each DTSTART's own when the rule has none.
std::vector<int> times_of_day(const Rule& r, std::int64_t dtstart) {
  const int sod = static_cast<int>(dtstart - floor_div(dtstart, kDay) * kDay);
  auto pick = [](const std::vector<int>& v, int own, int limit) {
    std::vector<int> out;
    for (int x : v.empty() ? std::vector<int>{own} : v) {
      if (x >= 0 && x < limit) out.push_back(x);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  std::vector<int> out;
  for (int h : pick(r.by_hour, sod / 3600, 24))
    for (int m : pick(r.by_minute, sod % 3600 / 60, 60))
      for (int sec : pick(r.by_second, sod % 60, 60)) out.push_back(h * 3600 + m * 60 + sec);
  return out;
}

// Whether a YEARLY rule with BYWEEKNO keeps a day. A numbered BYDAY counts within the month when
// the rule has BYMONTH, within the year otherwise; without BYDAY, BYMONTHDAY and BYYEARDAY the
// day of the week is DTSTART's, as every part a rule leaves out is taken from DTSTART.
bool yearly_week_day_allowed(const Rule& r, std::int64_t days, int dtstart_weekday) {
  const Civil c = civil_of_day(days);
  if (!r.by_month.empty() && !contains(r.by_month, c.month)) return false;
  if (!week_allowed(r, days)) return false;
  if (!year_day_allowed(r, c) || !month_day_allowed(r, c)) return false;
  if (r.by_day.empty()) return !r.by_year_day.empty() || !r.by_month_day.empty() || c.weekday == dtstart_weekday;
  const bool in_month = !r.by_month.empty();
  const int index = in_month ? c.day : c.year_day;
  const int length = in_month ? days_in_month(c.year, c.month) : c.days_in_year;
  for (const auto& d : r.by_day) {
    if (d.weekday != c.weekday) continue;
    if (d.position == 0 || (d.position > 0 && (index - 1) / 7 + 1 == d.position) ||
        (d.position < 0 && (length - index) / 7 + 1 == -d.position)) {
      return true;
    }
  }
  return false;
}

// YEARLY with BYWEEKNO is ours, never libical's: libical 3.0 places a week's day from DTSTART's
// own week number, so a week before the first (BYWEEKNO=-53 in a year of 52 weeks) or a DTSTART
// late in the year puts the day outside its table of the year's days: it reads and writes past
// it, crashes, or answers days of other weeks. Here a year's instants are its calendar days that
// the rule keeps, each at every time of day, so a week that does not exist that year simply has
// none. The steps are the days looked at and the instants walked.
class YearlyWeeks {
 public:
  YearlyWeeks(const Rule& r, std::int64_t dtstart, Collector& col)
      : r_(r), dtstart_(dtstart), col_(col), times_(times_of_day(r, dtstart)), per_day_(times_.size()) {
    const std::int64_t start_day = floor_div(dtstart, kDay);
    start_weekday_ = weekday_from_days(start_day);
    int m0, d0;
    civil_from_days(start_day, y0_, m0, d0);
  }

  void run() {
    if (times_.empty()) return;
    start_at_lower_bound();
    if (!count_years_before_lower_bound()) return;
    walk();
  }

 private:
  // The first year to look at: the one holding the lower bound, unless COUNT needs every one.
  void start_at_lower_bound() {
    if (r_.count != 0 || col_.lower <= dtstart_) return;
    lower_day_ = floor_div(col_.lower, kDay);
    std::int64_t ly;
    int lm, ld;
    civil_from_days(lower_day_, ly, lm, ld);
    if (ly > y0_) k_ = (ly - y0_) / r_.interval;
  }

  // The calendar days of `year` in the weeks BYWEEKNO names: those of the week-years before, of
  // and after `year` that fall in it, in the order met; false once the steps are spent.
  bool week_days(std::int64_t year, std::vector<std::int64_t>& out) {
    out.clear();
    const std::int64_t first = days_from_civil(year, 1, 1);
    const std::int64_t next = days_from_civil(year + 1, 1, 1);
    for (std::int64_t week_year = year - 1; week_year <= year + 1; ++week_year) {
      const std::int64_t week1 = first_week_start(week_year, r_.wkst);
      const std::int64_t weeks = (first_week_start(week_year + 1, r_.wkst) - week1) / 7;
      for (int w : r_.by_week_no) {
        const std::int64_t n = w > 0 ? w : weeks + 1 + w;
        if (n < 1 || n > weeks) continue;
        for (std::int64_t d = week1 + (n - 1) * 7; d < week1 + n * 7; ++d) {
          if (d < first || d >= next) continue;
          if (!col_.step(steps_, kStepperStepGuard)) return false;
          out.push_back(d);
        }
      }
    }
    return true;
  }

  // The days of `year` the rule keeps (its weeks' days through BYMONTH, BYDAY and the rest),
  // ascending; false once the steps are spent.
  bool kept_days(std::int64_t year, std::vector<std::int64_t>& out) {
    if (!week_days(year, out)) return false;
    std::erase_if(out, [&](std::int64_t d) { return !yearly_week_day_allowed(r_, d, start_weekday_); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
  }

  // The positions BYSETPOS picks among a year's n instants, ascending.
  void pick(std::size_t n) {
    picked_.clear();
    for (int pos : r_.by_set_pos) {
      const std::int64_t i = pos > 0 ? pos - 1 : static_cast<std::int64_t>(n) + pos;
      if (pos != 0 && i >= 0 && i < static_cast<std::int64_t>(n)) picked_.push_back(static_cast<std::size_t>(i));
    }
    std::sort(picked_.begin(), picked_.end());
    picked_.erase(std::unique(picked_.begin(), picked_.end()), picked_.end());
  }

  // The year's instants in order: instant i is day i / per_day at time i % per_day.
  std::int64_t instant(std::size_t i) const { return days_[i / per_day_] * kDay + times_[i % per_day_]; }

  // How many instants of `year` the series holds, those before DTSTART left out.
  bool year_count(std::int64_t year, std::int64_t& count) {
    if (!kept_days(year, days_)) return false;
    const std::size_t n = days_.size() * per_day_;
    count = 0;
    if (!r_.by_set_pos.empty()) {
      pick(n);
      for (std::size_t i : picked_) count += instant(i) >= dtstart_;
    } else {
      for (std::size_t i = 0; i < n; ++i) count += instant(i) >= dtstart_;
    }
    return true;
  }

  // COUNT with a lower bound in a later year: the years before it are counted, not walked. The
  // days a year keeps depend only on its kind (weekday of 1 January, whether it and the years
  // around it are leap years: week numbers reach into both), so each kind is walked once; the
  // first year is walked for itself, as DTSTART cuts it. The year in which COUNT runs out, or
  // UNTIL falls, is walked as usual. false once the steps are spent.
  bool count_years_before_lower_bound() {
    if (r_.count <= 0 || col_.lower <= dtstart_) return true;
    std::int64_t ly;
    int lm, ld;
    civil_from_days(floor_div(col_.lower, kDay), ly, lm, ld);
    auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    std::array<std::int64_t, 56> by_kind;
    by_kind.fill(-1);
    while (true) {
      const std::int64_t year = y0_ + k_ * r_.interval;
      if (year >= ly || year > kMaxYear) break;
      if (r_.until && days_from_civil(year + 1, 1, 1) * kDay > *r_.until) break;
      if (!col_.step(steps_, kStepperStepGuard)) return false;
      std::int64_t n = 0;
      if (k_ == 0) {
        if (!year_count(year, n)) return false;
      } else {
        // The year's kind: which weekday it starts on and whether it and its neighbours are leap.
        const std::size_t kind = (static_cast<std::size_t>(weekday_from_days(days_from_civil(year, 1, 1))) * 8) +
                                 (leap(year - 1) ? 4U : 0U) + (leap(year) ? 2U : 0U) + (leap(year + 1) ? 1U : 0U);
        if (by_kind[kind] < 0 && !year_count(year, by_kind[kind])) return false;
        n = by_kind[kind];
      }
      if (seen_ + n >= r_.count) break;
      seen_ += static_cast<int>(n);
      ++k_;
    }
    return true;
  }

  // false once nothing more can be taken.
  bool emit(std::int64_t t) {
    if (t < dtstart_) return true;
    if (r_.until && t > *r_.until) return false;
    if (r_.count && ++seen_ > r_.count) return false;
    if (t > col_.upper) return false;
    return col_.take(t);
  }

  // The years from the k-th on, each one's instants in order, until the series or the window ends.
  void walk() {
    while (true) {
      const std::int64_t year = y0_ + k_ * r_.interval;
      if (year > kMaxYear) return;
      const std::int64_t first = days_from_civil(year, 1, 1);
      if (first * kDay > col_.upper || (r_.until && first * kDay > *r_.until)) return;
      if (!kept_days(year, days_)) return;
      const std::size_t n = days_.size() * per_day_;
      if (!r_.by_set_pos.empty()) {
        pick(n);
        for (std::size_t i : picked_) {
          if (!emit(instant(i))) return;
        }
      } else {
        // Days before the lower bound are stepped over whole.
        const auto from = std::lower_bound(days_.begin(), days_.end(), lower_day_);
        for (std::size_t i = static_cast<std::size_t>(from - days_.begin()) * per_day_; i < n; ++i) {
          if (!col_.step(steps_, kStepperStepGuard)) return;
          if (!emit(instant(i))) return;
        }
      }
      ++k_;
    }
  }

  const Rule& r_;
  const std::int64_t dtstart_;
  Collector& col_;
  const std::vector<int> times_;
  const std::size_t per_day_;
  int start_weekday_ = 0;
  std::int64_t y0_ = 0;
  std::int64_t k_ = 0;  // the year looked at is the k-th of the rule's
  std::int64_t lower_day_ = std::numeric_limits<std::int64_t>::min();
  int seen_ = 0;
  std::size_t steps_ = 0;
  std::vector<std::int64_t> days_;
  std::vector<std::size_t> picked_;
};

void step_yearly_weeks(const Rule& r, std::int64_t dtstart, Collector& col) { YearlyWeeks(r, dtstart, col).run(); }

// YEARLY with BYWEEKNO, which libical must never see (above).
bool yearly_by_week(const Rule& r) { return r.freq == ICAL_YEARLY_RECURRENCE && !r.by_week_no.empty(); }

// DAILY to YEARLY through libical.
void step_libical(const icalrecurrencetype& rec, const Rule& r, std::int64_t dtstart, bool seek, std::size_t guard,
                  Collector& col) {
  icalrecur_iterator* it = icalrecur_iterator_new(rec, ical_utc(dtstart));
  if (!it) {
    icalerror_clear_errno();
    return;
  }
  if (seek && r.count == 0 && col.lower > dtstart) {
    if (!icalrecur_iterator_set_start(it, ical_utc(col.lower))) icalerror_clear_errno();
  }
  std::size_t steps = 0;
  while (true) {
    const icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) break;
    if (!col.step(steps, guard)) break;
    const std::int64_t t = utc_timet(next);
    if (t > col.upper) break;
    if (!col.take(t)) break;
  }
  icalrecur_iterator_free(it);
}

// A series with COUNT whose instants are evenly spaced: no BY part, so each period holds one
// instant, DTSTART's own (a month or a year only when every one has DTSTART's day: the 28th or
// before, never 29 February). Its k-th instant is computed, so a lower bound far after DTSTART
// moves the start to an instant at most a period or two before it, COUNT keeping what is left.
// false: COUNT runs out before the bound.
bool jump_evenly_spaced(const Rule& r, std::int64_t lower, std::int64_t& dtstart, int& count) {
  if (count <= 0 || lower <= dtstart) return true;
  if (!r.by_second.empty() || !r.by_minute.empty() || !r.by_hour.empty() || !r.by_month_day.empty() ||
      !r.by_year_day.empty() || !r.by_week_no.empty() || !r.by_month.empty() || !r.by_set_pos.empty() ||
      !r.by_day.empty()) {
    return true;
  }
  std::int64_t fixed = 0;
  switch (r.freq) {
    case ICAL_SECONDLY_RECURRENCE: fixed = 1; break;
    case ICAL_MINUTELY_RECURRENCE: fixed = 60; break;
    case ICAL_HOURLY_RECURRENCE: fixed = 3600; break;
    case ICAL_DAILY_RECURRENCE: fixed = kDay; break;
    case ICAL_WEEKLY_RECURRENCE: fixed = 7 * kDay; break;
    default: break;
  }
  std::int64_t k = 0;
  std::int64_t moved = dtstart;
  if (fixed > 0) {
    const std::int64_t step = fixed * r.interval;
    k = (lower - dtstart) / step;
    if (k >= count) return false;
    moved = dtstart + k * step;
  } else if (r.freq == ICAL_MONTHLY_RECURRENCE || r.freq == ICAL_YEARLY_RECURRENCE) {
    const std::int64_t start_day = floor_div(dtstart, kDay);
    std::int64_t y0, ly;
    int m0, d0, lm, ld;
    civil_from_days(start_day, y0, m0, d0);
    civil_from_days(floor_div(lower, kDay), ly, lm, ld);
    const bool monthly = r.freq == ICAL_MONTHLY_RECURRENCE;
    if (monthly ? d0 > 28 : (m0 == 2 && d0 == 29)) return true;
    const std::int64_t units = monthly ? (ly - y0) * 12 + (lm - m0) : ly - y0;
    // One period short of the bound's own, whatever the day and time within it.
    k = std::max<std::int64_t>(0, units / r.interval - 1);
    if (k >= count) return false;
    const std::int64_t months = monthly ? (m0 - 1) + k * r.interval : (m0 - 1);
    const std::int64_t year = y0 + (monthly ? floor_div(months, 12) : k * r.interval);
    if (year > kMaxYear) return false;
    const int month = static_cast<int>(months - floor_div(months, 12) * 12) + 1;
    moved = days_from_civil(year, month, d0) * kDay + (dtstart - start_day * kDay);
  } else {
    return true;
  }
  dtstart = moved;
  count -= static_cast<int>(k);
  return true;
}

// The days of month `m` of `y` that a MONTHLY rule, or a YEARLY one with BYMONTH, keeps in each of
// its months, when every month has the same number of them: BYMONTHDAY days all from 1 to 28 (or
// all from -28 to -1), numbered weekdays all from the 1st to the 4th (or all from the last to the
// 4th from last), or DTSTART's own day when it is the 28th or before. Ascending; none for any
// other rule, whose months hold more days or fewer.
std::optional<std::vector<int>> fixed_month_days(const Rule& r, int dtstart_day, std::int64_t y, int m) {
  const int dim = days_in_month(y, m);
  std::vector<int> out;
  auto same_sign = [](const auto& values, auto value_of, int limit) {
    const bool positive = value_of(values.front()) > 0;
    return std::all_of(values.begin(), values.end(), [&](const auto& v) {
      const int x = value_of(v);
      return positive ? x >= 1 && x <= limit : x <= -1 && x >= -limit;
    });
  };
  if (!r.by_month_day.empty() && r.by_day.empty()) {
    if (!same_sign(r.by_month_day, [](int d) { return d; }, 28)) return std::nullopt;
    for (int d : r.by_month_day) out.push_back(d > 0 ? d : dim + 1 + d);
  } else if (!r.by_day.empty() && r.by_month_day.empty()) {
    if (!same_sign(r.by_day, [](const Rule::Day& d) { return d.position; }, 4)) return std::nullopt;
    const int first_weekday = weekday_from_days(days_from_civil(y, m, 1));
    const int last_weekday = weekday_from_days(days_from_civil(y, m, dim));
    for (const auto& d : r.by_day) {
      if (d.position > 0) out.push_back(1 + (d.weekday - first_weekday + 7) % 7 + 7 * (d.position - 1));
      else out.push_back(dim - (last_weekday - d.weekday + 7) % 7 + 7 * (d.position + 1));
    }
  } else if (r.by_day.empty() && r.by_month_day.empty() && dtstart_day <= 28) {
    out.push_back(dtstart_day);
  } else {
    return std::nullopt;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A series with COUNT whose periods each hold the same number of instants: WEEKLY with weekdays,
// MONTHLY with month days or numbered weekdays every month has, YEARLY with months and such days.
// Its first period (cut by DTSTART) is counted by libical itself; the whole periods after it up
// to one short of the lower bound's are counted by arithmetic, and the series moves to the first
// instant of the next period, which the rule keeps, COUNT keeping what is left. Anything finer
// than a day (BYHOUR, BYMINUTE, BYSECOND), BYSETPOS, BYYEARDAY or BYWEEKNO is walked as before.
// false: COUNT runs out before the bound.
bool jump_fixed_per_period(const icalrecurrencetype& rec, const Rule& r, std::int64_t lower, std::int64_t& dtstart,
                           int& count) {
  if (count <= 0 || lower <= dtstart) return true;
  if (!r.by_second.empty() || !r.by_minute.empty() || !r.by_hour.empty() || !r.by_year_day.empty() ||
      !r.by_week_no.empty() || !r.by_set_pos.empty()) {
    return true;
  }
  const std::int64_t day0 = floor_div(dtstart, kDay);
  const std::int64_t time_of_day = dtstart - day0 * kDay;
  const std::int64_t lower_day = floor_div(lower, kDay);
  std::int64_t y0, ly;
  int m0, d0, lm, ld;
  civil_from_days(day0, y0, m0, d0);
  civil_from_days(lower_day, ly, lm, ld);

  // Per kind: the periods from DTSTART's to the bound's, the instants of one period, the first
  // day of the period `interval` units after DTSTART's, and the first instant's day of period k.
  std::int64_t units = 0;
  std::int64_t per_period = 0;
  std::int64_t second_period_day = 0;
  std::function<std::optional<std::int64_t>(std::int64_t)> first_day_of;
  std::vector<int> months = r.by_month;
  std::sort(months.begin(), months.end());
  months.erase(std::unique(months.begin(), months.end()), months.end());
  auto month_start = [&](std::int64_t index) {  // months since January of year 0 of DTSTART's
    return std::pair{y0 + floor_div(index, 12), static_cast<int>(index - floor_div(index, 12) * 12) + 1};
  };
  if (r.freq == ICAL_WEEKLY_RECURRENCE) {
    if (r.by_day.empty() || !r.by_month.empty() || !r.by_month_day.empty()) return true;
    if (std::any_of(r.by_day.begin(), r.by_day.end(), [](const Rule::Day& d) { return d.position != 0; })) return true;
    const std::int64_t week0 = day0 - (weekday_from_days(day0) - r.wkst + 7) % 7;
    units = floor_div(lower_day - week0, 7);
    std::vector<int> offsets;
    for (const auto& d : r.by_day) offsets.push_back((d.weekday - r.wkst + 7) % 7);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    per_period = static_cast<std::int64_t>(offsets.size());
    second_period_day = week0 + 7 * r.interval;
    first_day_of = [=](std::int64_t k) -> std::optional<std::int64_t> {
      return week0 + 7 * k * r.interval + offsets.front();
    };
  } else if (r.freq == ICAL_MONTHLY_RECURRENCE) {
    if (!r.by_month.empty() || (r.by_month_day.empty() && r.by_day.empty())) return true;
    const auto days = fixed_month_days(r, d0, y0, m0);
    if (!days) return true;
    units = (ly - y0) * 12 + (lm - m0);
    per_period = static_cast<std::int64_t>(days->size());
    const auto [y1, m1] = month_start(m0 - 1 + r.interval);
    second_period_day = days_from_civil(y1, m1, 1);
    first_day_of = [=, &r](std::int64_t k) -> std::optional<std::int64_t> {
      const auto [y, m] = month_start(m0 - 1 + k * r.interval);
      if (y > kMaxYear) return std::nullopt;
      return days_from_civil(y, m, fixed_month_days(r, d0, y, m)->front());
    };
  } else if (r.freq == ICAL_YEARLY_RECURRENCE) {
    if (months.empty() || months.front() < 1 || months.back() > 12) return true;
    if (!fixed_month_days(r, d0, y0, months.front())) return true;
    units = ly - y0;
    per_period = 0;
    for (int m : months) per_period += static_cast<std::int64_t>(fixed_month_days(r, d0, y0, m)->size());
    second_period_day = days_from_civil(y0 + r.interval, 1, 1);
    first_day_of = [=, &r](std::int64_t k) -> std::optional<std::int64_t> {
      const std::int64_t y = y0 + k * r.interval;
      if (y > kMaxYear) return std::nullopt;
      return days_from_civil(y, months.front(), fixed_month_days(r, d0, y, months.front())->front());
    };
  } else {
    return true;
  }
  // One period short of the bound's own, whatever the day within it; the first is walked.
  const std::int64_t k = units / r.interval - 1;
  if (k < 1) return true;

  // The first period's instants, as libical gives them from DTSTART (DTSTART itself included
  // whether or not the rule keeps it).
  std::int64_t first_period = 0;
  {
    icalrecur_iterator* it = icalrecur_iterator_new(rec, ical_utc(dtstart));
    if (!it) {
      icalerror_clear_errno();
      return true;
    }
    bool counted = false;
    for (int guard = 0; guard < 1000; ++guard) {
      const icaltimetype next = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(next) || utc_timet(next) >= second_period_day * kDay) {
        counted = true;
        break;
      }
      ++first_period;
    }
    icalrecur_iterator_free(it);
    if (!counted) return true;
  }
  const std::int64_t left = static_cast<std::int64_t>(count) - first_period - (k - 1) * per_period;
  if (left <= 0) return false;
  const auto day = first_day_of(k);
  if (!day) return false;
  dtstart = *day * kDay + time_of_day;
  count = static_cast<int>(left);
  return true;
}

}  // namespace

Expected<RecurrenceSet, std::string> parse_recurrence_set(std::string_view text) {
  RecurrenceSet set;
  bool have_start = false, have_rule = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("DTSTART:")) {
      auto t = parse_utc_text(line.substr(8));
      if (!t) return std::unexpected(fmt::format("invalid DTSTART {}", line.substr(8)));
      set.dtstart = *t;
      have_start = true;
    } else if (line.starts_with("RRULE:")) {
      if (have_rule) return std::unexpected(std::string("more than one RRULE"));
      set.rule = std::string(line.substr(6));
      have_rule = true;
    } else if (line.starts_with("EXDATE:")) {
      std::string_view values = line.substr(7);
      while (true) {
        const std::size_t comma = values.find(',');
        auto t = parse_utc_text(values.substr(0, comma));
        if (!t) return std::unexpected(fmt::format("invalid EXDATE {}", values.substr(0, comma)));
        set.exdates.push_back(*t);
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
      }
    } else {
      return std::unexpected(fmt::format("unexpected line {}", line));
    }
  }
  if (!have_start) return std::unexpected(std::string("missing DTSTART"));
  if (!have_rule) return std::unexpected(std::string("missing RRULE"));
  return set;
}

Expected<Expansion, std::string> expand_recurrence(const RecurrenceSet& set, std::int64_t lower, std::int64_t upper,
                                                   std::size_t max, StepBudget* budget) {
  VX_TRY(auto rec, parse_ical_rule(set.rule));
  Rule rule = rule_parts(rec);
  RecurrenceSet sorted = set;
  std::sort(sorted.exdates.begin(), sorted.exdates.end());
  Collector col{sorted, lower, upper, max, budget, {}};
  if (upper < lower || never_matches(rule)) return col.out;
  if (budget && budget->spent()) {
    col.out.cut_short = true;
    return col.out;
  }
  std::int64_t dtstart = set.dtstart;
  if (!jump_evenly_spaced(rule, lower, dtstart, rule.count)) return col.out;
  if (dtstart == set.dtstart && !yearly_by_week(rule) && !jump_fixed_per_period(rec, rule, lower, dtstart, rule.count))
    return col.out;
  rec.count = rule.count;
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
    case ICAL_MINUTELY_RECURRENCE:
    case ICAL_HOURLY_RECURRENCE: step_sub_daily(rule, dtstart, col); break;
    default:
      if (yearly_by_week(rule)) {
        step_yearly_weeks(rule, dtstart, col);
      } else {
        step_libical(rec, rule, dtstart, true, kLibicalStepGuard, col);
      }
      break;
  }
  return std::move(col.out);
}

Expected<bool, std::string> goes_on_after(const RecurrenceSet& set, std::int64_t upper, StepBudget* budget) {
  VX_TRY(auto rec, parse_ical_rule(set.rule));
  const Rule rule = rule_parts(rec);
  if (never_matches(rule) || (rule.until && *rule.until <= upper)) return false;
  if (rule.count == 0) return true;
  // COUNT ends by `upper` when its instants all come by then (the excluded ones count too).
  VX_TRY(auto walked, expand_recurrence({set.dtstart, set.rule, {}}, set.dtstart, upper, kCountProbe, budget));
  return walked.cut_short || walked.starts.size() < static_cast<std::size_t>(rule.count);
}

Expected<Expansion, std::string> expand_recurrence_reference(const RecurrenceSet& set, std::int64_t lower,
                                                             std::int64_t upper, std::size_t max,
                                                             std::size_t max_steps) {
  VX_TRY(auto rec, parse_ical_rule(set.rule));
  const Rule rule = rule_parts(rec);
  if (yearly_by_week(rule)) return std::unexpected(std::string("YEARLY with BYWEEKNO is never handed to libical"));
  RecurrenceSet sorted = set;
  std::sort(sorted.exdates.begin(), sorted.exdates.end());
  Collector col{sorted, lower, upper, max, nullptr, {}};
  step_libical(rec, rule, set.dtstart, false, max_steps, col);
  return std::move(col.out);
}

}  // namespace vx::dayra
