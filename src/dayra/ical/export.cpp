#include "dayra/ical/export.hpp"

#include <map>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "dayra/ical/vtimezone.hpp"
#include "dayra/ical/writer.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/store/events.hpp"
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

// "YYYYMMDDTHHMMSS": a wall-clock time of a zone named by TZID.
std::string local_text(const UtcDateTime& t) {
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

const char* todo_status(ActionStatus s) {
  switch (s) {
    case ActionStatus::InProgress: return "IN-PROCESS";
    case ActionStatus::Done: return "COMPLETED";
    case ActionStatus::Cancelled: return "CANCELLED";
    case ActionStatus::Todo:
    case ActionStatus::Waiting: break;
  }
  return "NEEDS-ACTION";
}

}  // namespace

Result<ExportText> build_ical_export(const std::vector<Event>& events, std::int64_t now_ms,
                                     const std::vector<plan_action::TodoForExport>& todos) {
  VX_TRY(std::string stamp, utc_text(now_ms));
  ical::Writer w;
  w.line("BEGIN:VCALENDAR");
  w.line("VERSION:2.0");
  w.line("PRODID:" + ical::escape_text(kProductId));
  w.line("CALSCALE:GREGORIAN");

  // The UID each series is written under (a moved occurrence is written under its series'), and
  // the zones the events need, each from its earliest instant.
  std::map<std::string, std::string> uid_of;
  std::map<std::string, std::int64_t> zones;
  auto zone_of = [](const Event& e) -> std::optional<Zone> {
    return e.all_day || !e.tzid ? std::nullopt : Zone::find(*e.tzid);
  };
  for (const Event& e : events) {
    uid_of[e.id] = e.source_uid.value_or(e.id);
    if (auto z = zone_of(e)) {
      const std::string name(z->name());
      auto [it, fresh] = zones.emplace(name, e.starts_at);
      if (!fresh) it->second = std::min(it->second, e.starts_at);
      if (e.original_starts_at) it->second = std::min(it->second, *e.original_starts_at);
    }
  }
  std::set<std::string> written_zones;
  for (const auto& [name, from] : zones) {
    auto lines = ical::vtimezone_lines(name, from);
    if (!lines) continue;
    for (const auto& l : *lines) w.line(l);
    written_zones.insert(name);
  }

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
    std::string uid = uid_of[e.id];
    if (e.series_id) {
      const auto series = uid_of.find(*e.series_id);
      // A moved occurrence whose series is not in the file has nothing to move.
      if (series == uid_of.end() || !e.original_starts_at) continue;
      uid = series->second;
    }
    // A zoned event's times are its zone's wall-clock times, named by TZID.
    const std::optional<Zone> zone = zone_of(e);
    const bool zoned = zone && written_zones.contains(std::string(zone->name()));
    auto when = [&](std::string_view property, std::int64_t ms) -> Result<std::string> {
      if (zoned) {
        VX_TRY(UtcDateTime local, export_epoch_ms_to_utc(zone->to_wall_ms(ms)));
        return fmt::format("{};TZID={}:{}", property, zone->name(), local_text(local));
      }
      VX_TRY(std::string t, utc_text(ms));
      return fmt::format("{}:{}", property, t);
    };
    std::string exdate;
    for (std::int64_t x : *read) {
      std::string t;
      if (zoned) {
        VX_TRY(UtcDateTime local, export_epoch_ms_to_utc(zone->to_wall_ms(x)));
        t = local_text(local);
      } else {
        VX_TRY(std::string u, utc_text(x));
        t = std::move(u);
      }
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
      VX_TRY(std::string dtend, when("DTEND", e.ends_at));
      VX_TRY(std::string dtstart, when("DTSTART", e.starts_at));
      w.line(dtend);
      w.line(dtstart);
    }
    if (!exdate.empty()) w.line(zoned ? fmt::format("EXDATE;TZID={}:{}", zone->name(), exdate) : "EXDATE:" + exdate);
    if (e.location) w.line("LOCATION:" + ical::escape_text(*e.location));
    if (e.series_id) {
      if (e.all_day) {
        VX_TRY(UtcDateTime original, export_epoch_ms_to_utc(*e.original_starts_at));
        w.line("RECURRENCE-ID;VALUE=DATE:" + date_text(original));
      } else {
        VX_TRY(std::string original, when("RECURRENCE-ID", *e.original_starts_at));
        w.line(original);
      }
    }
    if (e.recurrence_rule) w.line("RRULE:" + std::string(vx::trim_white_space(*e.recurrence_rule)));
    w.line("SUMMARY:" + ical::escape_text(e.title));
    w.line("UID:" + ical::escape_text(uid));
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

  for (const auto& t : todos) {
    const Action& a = t.action;
    w.line("BEGIN:VTODO");
    w.line("DTSTAMP:" + stamp);
    if (!t.tags.empty()) {
      std::string categories;
      for (const auto& tag : t.tags) categories += (categories.empty() ? "" : ",") + ical::escape_text(tag);
      w.line("CATEGORIES:" + categories);
    }
    if (a.completed_at) {
      VX_TRY(std::string done, utc_text(*a.completed_at));
      w.line("COMPLETED:" + done);
    }
    if (a.description) w.line("DESCRIPTION:" + ical::escape_text(*a.description));
    if (a.due_date) {
      VX_TRY(std::string due, utc_text(*a.due_date));
      w.line("DUE:" + due);
    }
    w.line(fmt::format("PRIORITY:{}", plan_action::priority_to_ical(a.priority)));
    w.line(std::string("STATUS:") + todo_status(a.status));
    w.line("SUMMARY:" + ical::escape_text(a.title));
    w.line("UID:" + ical::escape_text(t.ical_uid.value_or(a.id)));
    w.line("END:VTODO");
    ++written;
  }
  w.line("END:VCALENDAR");
  return ExportText{w.text(), written};
}

}  // namespace vx::dayra
