#include "dayra/ical/export.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "dayra/ical/writer.hpp"
#include "dayra/operations/events.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "db/errors.hpp"
#include "db/random.hpp"
#include "db/uuid.hpp"

namespace vx::dayra {

namespace {

std::string date_text(const UtcDateTime& t) { return fmt::format("{:04}{:02}{:02}", t.year, t.month, t.day); }

std::string uuid_v4() {
  Uuid u{};
  fill_random(std::span<std::uint8_t>(u.data(), u.size()));
  u[6] = static_cast<std::uint8_t>(0x40 | (u[6] & 0x0F));
  u[8] = static_cast<std::uint8_t>(0x80 | (u[8] & 0x3F));
  return uuid_hyphenated(u);
}

Result<std::string> utc_text(std::int64_t ms) {
  VX_TRY(UtcDateTime t, export_epoch_ms_to_utc(ms));
  return format_ical_utc(t);
}

}  // namespace

Result<ExportText> build_ical_export(const std::vector<Event>& events, std::int64_t now_ms) {
  VX_TRY(std::string stamp, utc_text(now_ms));
  ical::Writer w;
  w.line("BEGIN:VCALENDAR");
  w.line("VERSION:2.0");
  w.line("PRODID:" + ical::escape_text(kProductId));
  w.line("CALSCALE:GREGORIAN");
  std::uint64_t written = 0;
  for (const Event& e : events) {
    VX_TRY(UtcDateTime start, export_epoch_ms_to_utc(e.starts_at));
    VX_TRY(UtcDateTime end, export_epoch_ms_to_utc(e.ends_at));
    // A list stored before the store refused such lists leaves its event out, as the listing
    // does, instead of failing the whole file.
    auto read = parse_recurrence_exceptions(e.recurrence_exceptions);
    if (!read) {
      spdlog::warn("skipping event with invalid RRULE: {} event_id={} rrule={}", read.error().message, e.id,
                   e.recurrence_rule.value_or(""));
      continue;
    }
    const std::vector<std::int64_t>& exceptions = *read;
    std::string exdate;
    for (std::int64_t x : exceptions) {
      VX_TRY(std::string t, utc_text(x));
      if (!exdate.empty()) exdate += ',';
      exdate += t;
    }
    w.line("BEGIN:VEVENT");
    w.line("DTSTAMP:" + stamp);
    // Properties in ascending order of their names.
    if (e.description) w.line("DESCRIPTION:" + ical::escape_text(*e.description));
    if (e.all_day) {
      w.line("DTEND;VALUE=DATE:" + date_text(end));
      w.line("DTSTART;VALUE=DATE:" + date_text(start));
    } else {
      w.line("DTEND:" + format_ical_utc(end));
      w.line("DTSTART:" + format_ical_utc(start));
    }
    if (!exdate.empty()) w.line("EXDATE:" + exdate);
    if (e.location) w.line("LOCATION:" + ical::escape_text(*e.location));
    if (e.recurrence_rule) w.line("RRULE:" + std::string(vx::trim_white_space(*e.recurrence_rule)));
    w.line("SUMMARY:" + ical::escape_text(e.title));
    w.line("UID:" + ical::escape_text(e.id));
    if (e.color_id) w.line(fmt::format("X-VALTRIX-COLOR-ID:{}", *e.color_id));
    if (e.reminder_minutes && *e.reminder_minutes >= 0) {
      std::int64_t seconds;
      std::int64_t millis;
      if (__builtin_mul_overflow(*e.reminder_minutes, 60'000, &millis)) {
        return std::unexpected(StoreError::internal(fmt::format("reminder too long: {} minutes", *e.reminder_minutes)));
      }
      seconds = millis / 1000;
      w.line("BEGIN:VALARM");
      w.line("DTSTAMP:" + stamp);
      w.line("ACTION:DISPLAY");
      w.line("DESCRIPTION:" + ical::escape_text(e.title));
      w.line(seconds == 0 ? std::string("TRIGGER;RELATED=START:P0D")
                          : fmt::format("TRIGGER;RELATED=START:-PT{}S", seconds));
      w.line("UID:" + uuid_v4());
      w.line("END:VALARM");
    }
    w.line("END:VEVENT");
    ++written;
  }
  w.line("END:VCALENDAR");
  return ExportText{w.text(), written};
}

}  // namespace vx::dayra
