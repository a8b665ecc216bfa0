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

// "YYYYMMDDTHHMMSS": a wall-clock time, of a zone named by TZID or floating.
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

std::optional<Zone> zone_of(const Event& e) { return e.all_day || !e.tzid ? std::nullopt : Zone::find(*e.tzid); }

// How an event's instants are written: in UTC, in its zone's wall clock with TZID, or as the
// floating wall-clock time of the user's zone (kept in tzid).
struct TimeForm {
  std::optional<Zone> zone;
  bool zoned = false;
  bool floating = false;

  Result<std::string> value(std::int64_t ms) const {
    if (zoned || floating) {
      const std::int64_t wall = zone ? zone->to_wall_ms(ms) : ms;
      VX_TRY(UtcDateTime local, export_epoch_ms_to_utc(wall));
      return local_text(local);
    }
    return utc_text(ms);
  }
  Result<std::string> property(std::string_view name, std::int64_t ms) const {
    VX_TRY(std::string v, value(ms));
    if (zoned) return fmt::format("{};TZID={}:{}", name, zone->name(), v);
    return fmt::format("{}:{}", name, v);
  }
};

// The UID each series is written under (a moved occurrence is written under its series'), and the
// zones the events need, each from its earliest instant. Floating events need none.
struct Plan {
  std::map<std::string, std::string> uid_of;
  std::map<std::string, std::int64_t> zones;
  std::set<std::string> written_zones;
};

Plan plan_of(const std::vector<Event>& events) {
  Plan p;
  for (const Event& e : events) {
    p.uid_of[e.id] = e.source_uid.value_or(e.id);
    if (e.floating) continue;
    if (auto z = zone_of(e)) {
      auto [it, fresh] = p.zones.emplace(std::string(z->name()), e.starts_at);
      if (!fresh) it->second = std::min(it->second, e.starts_at);
      if (e.original_starts_at) it->second = std::min(it->second, *e.original_starts_at);
    }
  }
  return p;
}

void write_header(ical::Writer& w) {
  w.line("BEGIN:VCALENDAR");
  w.line("VERSION:2.0");
  w.line("PRODID:" + ical::escape_text(kProductId));
  w.line("CALSCALE:GREGORIAN");
}

void write_zones(ical::Writer& w, Plan& p) {
  for (const auto& [name, from] : p.zones) {
    auto lines = ical::vtimezone_lines(name, from);
    if (!lines) continue;
    for (const auto& l : *lines) w.line(l);
    p.written_zones.insert(name);
  }
}

// A parameter value: quoted when it holds a character that ends a parameter; a double quote and
// control characters cannot be written in one and are dropped.
std::string param_value(std::string_view v) {
  std::string clean;
  for (char c : v) {
    if (c == '"' || (static_cast<unsigned char>(c) < 0x20 && c != '\t')) continue;
    clean += c;
  }
  if (clean.find_first_of(",;:") != std::string::npos) return "\"" + clean + "\"";
  return clean;
}

std::string person_line(std::string_view property, const Attendee& a) {
  std::string line(property);
  if (a.name) line += ";CN=" + param_value(*a.name);
  if (a.role) line += ";ROLE=" + param_value(*a.role);
  if (a.partstat) line += ";PARTSTAT=" + param_value(*a.partstat);
  if (a.rsvp) line += std::string(";RSVP=") + (*a.rsvp ? "TRUE" : "FALSE");
  std::string address;
  for (char c : a.address) {
    if (static_cast<unsigned char>(c) >= 0x20) address += c;
  }
  return line + ":" + address;
}

Result<void> write_alarm(ical::Writer& w, std::string_view title, std::int64_t minutes, const std::string& stamp) {
  std::int64_t millis;
  if (__builtin_mul_overflow(minutes, 60'000, &millis)) {
    return std::unexpected(StoreError::internal(fmt::format("reminder too long: {} minutes", minutes)));
  }
  const std::int64_t seconds = millis / 1000;
  w.line("BEGIN:VALARM");
  w.line("DTSTAMP:" + stamp);
  w.line("ACTION:DISPLAY");
  w.line("DESCRIPTION:" + ical::escape_text(title));
  w.line(seconds == 0 ? std::string("TRIGGER;RELATED=START:P0D")
                      : fmt::format("TRIGGER;RELATED=START:-PT{}S", seconds));
  w.line("UID:" + uuid_v4());
  w.line("END:VALARM");
  return {};
}

// One VEVENT, its properties in ascending order of their names; false when it is left out.
Result<bool> write_event(ical::Writer& w, const Event& e, const Plan& p, const std::string& stamp) {
  VX_TRY(UtcDateTime start, export_epoch_ms_to_utc(e.starts_at));
  VX_TRY(UtcDateTime end, export_epoch_ms_to_utc(e.ends_at));
  // A list stored before the store refused such lists leaves its event out, as the listing does,
  // instead of failing the whole file.
  auto excluded = parse_recurrence_exceptions(e.recurrence_exceptions);
  if (!excluded) {
    spdlog::warn("skipping event with invalid RRULE: {} event_id={} rrule={}", excluded.error().message, e.id,
                 e.recurrence_rule.value_or(""));
    return false;
  }
  std::string uid = p.uid_of.at(e.id);
  if (e.series_id) {
    const auto series = p.uid_of.find(*e.series_id);
    // A moved occurrence whose series is not in the file has nothing to move.
    if (series == p.uid_of.end() || !e.original_starts_at) return false;
    uid = series->second;
  }
  TimeForm form;
  form.zone = zone_of(e);
  form.floating = e.floating && !e.all_day;
  form.zoned = !form.floating && form.zone && p.written_zones.contains(std::string(form.zone->name()));
  std::string exdate;
  for (std::int64_t x : *excluded) {
    VX_TRY(std::string t, form.value(x));
    exdate += (exdate.empty() ? "" : ",") + t;
  }

  w.line("BEGIN:VEVENT");
  w.line("DTSTAMP:" + stamp);
  for (const Attendee& a : e.attendees) w.line(person_line("ATTENDEE", a));
  if (e.description) w.line("DESCRIPTION:" + ical::escape_text(*e.description));
  if (e.all_day) {
    w.line("DTEND;VALUE=DATE:" + date_text(end));
    w.line("DTSTART;VALUE=DATE:" + date_text(start));
  } else {
    VX_TRY(std::string dtend, form.property("DTEND", e.ends_at));
    VX_TRY(std::string dtstart, form.property("DTSTART", e.starts_at));
    w.line(dtend);
    w.line(dtstart);
  }
  if (!exdate.empty()) {
    w.line(form.zoned ? fmt::format("EXDATE;TZID={}:{}", form.zone->name(), exdate) : "EXDATE:" + exdate);
  }
  if (e.location) w.line("LOCATION:" + ical::escape_text(*e.location));
  if (e.organizer) w.line(person_line("ORGANIZER", *e.organizer));
  if (e.series_id) {
    if (e.all_day) {
      VX_TRY(UtcDateTime original, export_epoch_ms_to_utc(*e.original_starts_at));
      w.line("RECURRENCE-ID;VALUE=DATE:" + date_text(original));
    } else {
      VX_TRY(std::string original, form.property("RECURRENCE-ID", *e.original_starts_at));
      w.line(original);
    }
  }
  if (e.recurrence_rule) w.line("RRULE:" + std::string(vx::trim_white_space(*e.recurrence_rule)));
  w.line("SUMMARY:" + ical::escape_text(e.title));
  w.line("UID:" + ical::escape_text(uid));
  if (e.color_id) w.line(fmt::format("X-VALTRIX-COLOR-ID:{}", *e.color_id));
  if (e.reminder_minutes && *e.reminder_minutes >= 0) VX_CHECK(write_alarm(w, e.title, *e.reminder_minutes, stamp));
  w.line("END:VEVENT");
  return true;
}

// One VTODO: its due date in its zone's wall clock with TZID (and that zone's VTIMEZONE written
// before, by the caller) when it has one, in UTC otherwise; its rule and its reminder.
Result<void> write_todo(ical::Writer& w, const plan_action::TodoForExport& t, const std::set<std::string>& zones,
                        const std::string& stamp) {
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
  const std::optional<Zone> zone = a.tzid ? Zone::find(*a.tzid) : std::nullopt;
  const bool zoned = zone && zones.contains(std::string(zone->name()));
  if (a.due_date) {
    if (zoned) {
      VX_TRY(UtcDateTime local, export_epoch_ms_to_utc(zone->to_wall_ms(*a.due_date)));
      w.line(fmt::format("DUE;TZID={}:{}", zone->name(), local_text(local)));
    } else {
      VX_TRY(std::string due, utc_text(*a.due_date));
      w.line("DUE:" + due);
    }
  }
  w.line(fmt::format("PRIORITY:{}", plan_action::priority_to_ical(a.priority)));
  if (a.recurrence_rule && a.due_date) w.line("RRULE:" + std::string(vx::trim_white_space(*a.recurrence_rule)));
  w.line(std::string("STATUS:") + todo_status(a.status));
  w.line("SUMMARY:" + ical::escape_text(a.title));
  w.line("UID:" + ical::escape_text(t.ical_uid.value_or(a.id)));
  // A reminder is relative to the due date (RELATED=END: a task's end is its due date).
  if (a.reminder_minutes && *a.reminder_minutes >= 0 && a.due_date) {
    std::int64_t millis;
    if (__builtin_mul_overflow(*a.reminder_minutes, 60'000, &millis)) {
      return std::unexpected(StoreError::internal(fmt::format("reminder too long: {} minutes", *a.reminder_minutes)));
    }
    w.line("BEGIN:VALARM");
    w.line("DTSTAMP:" + stamp);
    w.line("ACTION:DISPLAY");
    w.line("DESCRIPTION:" + ical::escape_text(a.title));
    w.line(millis == 0 ? std::string("TRIGGER;RELATED=END:P0D")
                       : fmt::format("TRIGGER;RELATED=END:-PT{}S", millis / 1000));
    w.line("UID:" + uuid_v4());
    w.line("END:VALARM");
  }
  w.line("END:VTODO");
  return {};
}

}  // namespace

Result<ExportText> build_ical_export(const std::vector<Event>& events, std::int64_t now_ms,
                                     const std::vector<plan_action::TodoForExport>& todos) {
  VX_TRY(std::string stamp, utc_text(now_ms));
  ical::Writer w;
  write_header(w);
  Plan plan = plan_of(events);
  for (const auto& t : todos) {
    if (!t.action.tzid || !t.action.due_date) continue;
    if (auto z = Zone::find(*t.action.tzid)) {
      auto [it, fresh] = plan.zones.emplace(std::string(z->name()), *t.action.due_date);
      if (!fresh) it->second = std::min(it->second, *t.action.due_date);
    }
  }
  write_zones(w, plan);
  // A moved occurrence is one VEVENT more but the same meeting: it is written only with its series,
  // and counted with it.
  std::uint64_t written = 0;
  for (const Event& e : events) {
    VX_TRY(bool kept, write_event(w, e, plan, stamp));
    written += kept && !e.series_id ? 1 : 0;
  }
  for (const auto& t : todos) {
    VX_CHECK(write_todo(w, t, plan.written_zones, stamp));
    ++written;
  }
  w.line("END:VCALENDAR");
  return ExportText{w.text(), written};
}

}  // namespace vx::dayra
