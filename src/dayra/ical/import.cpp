#include "dayra/ical/import.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "base/text.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/ical/zones.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/store/events.hpp"
#include "dayra/store/settings.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "plan_action/plan_action.hpp"

namespace vx::dayra {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int num(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A signed decimal integer within int64 ("+" or "-" allowed, at least one digit).
std::optional<std::int64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  else if (s.size() > 1 && s.front() == '-' && s[1] == '+') return std::nullopt;
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Civil {
  int y, m, d, hh = 0, mm = 0, ss = 0;
};

bool valid_date(const Civil& c) {
  if (c.m < 1 || c.m > 12 || c.d < 1) return false;
  const std::int64_t days = days_from_civil(c.y, c.m, c.d);
  std::int64_t y;
  int m, d;
  civil_from_days(days, y, m, d);
  return y == c.y && m == c.m && d == c.d && c.hh < 24 && c.mm < 60 && c.ss < 61;
}

std::optional<Civil> read_date(std::string_view s) {
  if (s.size() != 8 || !digits(s)) return std::nullopt;
  Civil c{num(s.substr(0, 4)), num(s.substr(4, 2)), num(s.substr(6, 2))};
  return c;
}

std::optional<Civil> read_date_time(std::string_view s) {
  if (s.size() != 15 || s[8] != 'T' || !digits(s.substr(0, 8)) || !digits(s.substr(9))) return std::nullopt;
  Civil c{num(s.substr(0, 4)), num(s.substr(4, 2)),  num(s.substr(6, 2)),
          num(s.substr(9, 2)), num(s.substr(11, 2)), num(s.substr(13, 2))};
  return c;
}

std::int64_t civil_ms(const Civil& c) {
  return days_from_civil(c.y, c.m, c.d) * kDayMs + c.hh * 3'600'000LL + c.mm * 60'000LL + c.ss * 1000LL;
}

struct Moment {
  std::int64_t ms = 0;
  bool date = false;
  std::optional<std::string> tzid;  // the IANA zone of a DATE-TIME with a TZID that names one
  bool floating = false;            // neither UTC nor with a TZID
};

// DTSTART, DTEND, RECURRENCE-ID, DUE: a DATE, or a DATE-TIME floating, UTC or with a TZID (in the
// file's zones); none when unreadable. A TZID that names no zone reads the wall time as UTC.
Result<std::optional<Moment>> read_moment(const ical::Property& p, ical::FileZones& zones) {
  const std::string_view v = vx::trim_white_space(p.value);
  const auto value_type = p.parameter("VALUE");
  if (auto d = read_date(v); d && (!value_type || *value_type == "DATE")) {
    if (!valid_date(*d)) return std::unexpected(StoreError::invalid_input(fmt::format("invalid date {}", v)));
    return Moment{civil_ms(*d), true, std::nullopt, false};
  }
  std::string_view dt = v;
  const bool utc = !dt.empty() && dt.back() == 'Z';
  if (utc) dt.remove_suffix(1);
  auto c = read_date_time(dt);
  if (!c) return std::optional<Moment>{};
  if (!valid_date(*c)) return std::unexpected(StoreError::invalid_input(fmt::format("invalid date {}", v)));
  const std::int64_t wall = civil_ms(*c);
  const auto tzid = utc ? std::nullopt : p.parameter("TZID");
  if (!tzid) return Moment{wall, false, std::nullopt, !utc};
  if (auto at = zones.to_utc_ms(*tzid, wall)) {
    auto iana = zones.iana(*tzid);
    if (iana && *iana == "UTC") iana.reset();
    return Moment{*at, false, std::move(iana), false};
  }
  spdlog::warn("unknown TZID — assuming UTC tzid={}", *tzid);
  return Moment{wall, false, std::nullopt, false};
}

// A DURATION value ("PT1H30M", "P1D", "P2W", "-PT15M"): whole days (kept apart: a day of the wall
// clock is not always 24 hours) and milliseconds; none when unreadable.
struct Duration {
  std::int64_t days = 0;
  std::int64_t ms = 0;
};
std::optional<Duration> read_duration(std::string_view raw) {
  std::string_view v = vx::trim_white_space(raw);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || v.front() != 'P') return std::nullopt;
  v.remove_prefix(1);
  Duration d;
  bool in_time = false, any = false;
  std::int64_t n = 0;
  bool digits_seen = false;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      if (n > 100'000'000) return std::nullopt;
      n = n * 10 + (c - '0');
      digits_seen = true;
      continue;
    }
    if (c == 'T' && !in_time && !digits_seen) {
      in_time = true;
      continue;
    }
    if (!digits_seen) return std::nullopt;
    if (!in_time && c == 'W') d.days += 7 * n;
    else if (!in_time && c == 'D') d.days += n;
    else if (in_time && c == 'H') d.ms += n * 3'600'000;
    else if (in_time && c == 'M') d.ms += n * 60'000;
    else if (in_time && c == 'S') d.ms += n * 1000;
    else return std::nullopt;
    n = 0;
    digits_seen = false;
    any = true;
  }
  if (!any || digits_seen) return std::nullopt;
  if (negative) d = {-d.days, -d.ms};
  return d;
}

std::optional<std::string> text_of(const ical::Component& c, std::string_view name) {
  const auto* p = c.property(name);
  if (!p) return std::nullopt;
  return ical::unescape_text(p->value);
}

IcalImportError entry(std::optional<std::string> uid, std::optional<std::string> summary, const StoreError& e,
                      std::string_view prefix = "") {
  return IcalImportError{std::move(uid), std::move(summary), std::string(prefix) + store_error_display(e)};
}

}  // namespace

std::string store_error_display(const StoreError& e) {
  switch (e.kind) {
    case StoreError::Kind::SessionRequired: return "Session required";
    case StoreError::Kind::DatabaseError: return "Database error: " + e.message;
    case StoreError::Kind::InvalidInput: return "Invalid input: " + e.message;
    case StoreError::Kind::NotFound: return "Event not found: " + e.message;
    case StoreError::Kind::Internal: break;
  }
  return "Internal error: " + e.message;
}

std::string event_id_from_uid(std::string_view raw) {
  const std::string_view uid = vx::trim_white_space(raw);
  std::string lower = ascii_lower(uid);
  if (uid.size() == 32 && std::all_of(lower.begin(), lower.end(), is_hex)) return lower;
  if (uid.size() == 36) {
    std::string bare;
    for (char c : lower) {
      if (c != '-') bare += c;
    }
    if (bare.size() == 32 && std::all_of(bare.begin(), bare.end(), is_hex)) return bare;
  }
  const auto digest = blake3::hash(uid);
  return "00000000" + hex_lower(std::span<const std::uint8_t>(digest.data(), 12));
}

std::optional<std::int64_t> parse_exdate_value(std::string_view v) {
  if (v.size() == 8) {
    auto d = read_date(v);
    if (!d || !valid_date(*d)) return std::nullopt;
    return civil_ms(*d);
  }
  if (v.size() == 16 && v.back() == 'Z') {
    auto c = read_date_time(v.substr(0, 15));
    if (!c || !valid_date(*c)) return std::nullopt;
    return civil_ms(*c);
  }
  return std::nullopt;
}

std::string exdates_to_json(const std::vector<std::int64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
  return out + "]";
}

std::optional<std::int64_t> trigger_minutes(std::string_view raw) {
  const std::string_view v = vx::trim_white_space(raw);
  // An unsigned zero duration is a reminder at the start (what the export writes for 0 minutes).
  for (std::string_view zero : {"P0D", "PT0S", "+PT0S", "+P0D", "PT0M", "PT0H", "P0W"}) {
    if (v == zero) return 0;
  }
  if (v.size() < 2 || v[0] != '-' || v[1] != 'P') return std::nullopt;
  const std::string_view rest = v.substr(2);
  const std::size_t t = rest.find('T');
  const std::string_view date_part = t == std::string_view::npos ? rest : rest.substr(0, t);
  std::int64_t days = 0;
  if (!date_part.empty()) {
    const std::size_t d = date_part.find('D');
    if (d == std::string_view::npos) return std::nullopt;
    auto n = decimal(date_part.substr(0, d));
    if (!n) return std::nullopt;
    days = *n;
  }
  std::int64_t hours = 0, minutes = 0, seconds = 0;
  if (t != std::string_view::npos) {
    std::string collected;
    for (char c : rest.substr(t + 1)) {
      if (c >= '0' && c <= '9') {
        collected += c;
        continue;
      }
      if (collected.empty()) return std::nullopt;
      auto n = decimal(collected);
      if (!n) return std::nullopt;
      if (c == 'H') hours = *n;
      else if (c == 'M') minutes = *n;
      else if (c == 'S') seconds = *n;
      else return std::nullopt;
      collected.clear();
    }
  }
  std::int64_t total;
  if (__builtin_mul_overflow(days, 1440, &total) || __builtin_add_overflow(total, hours * 60, &total) ||
      __builtin_add_overflow(total, minutes, &total) || __builtin_add_overflow(total, seconds / 60, &total)) {
    return std::nullopt;
  }
  return total;
}

Result<std::int64_t> ical_time_to_utc(std::string_view value, const std::optional<std::string>& tzid) {
  std::string_view v = value;
  if (!v.empty() && v.back() == 'Z') v.remove_suffix(1);
  auto c = read_date_time(v);
  if (!c || !valid_date(*c)) return std::unexpected(StoreError::invalid_input(fmt::format("invalid date {}", value)));
  const std::int64_t wall = civil_ms(*c);
  if (!tzid) return wall;
  ical::FileZones none;
  if (auto utc = none.to_utc_ms(*tzid, wall)) return *utc;
  spdlog::warn("unknown TZID — assuming UTC tzid={}", *tzid);
  return wall;
}

Result<bool> event_exists(TenantScopedConn& conn, std::string_view id) {
  auto blob = parse_event_id(id);
  if (!blob) return false;
  return event_id_taken(conn, *blob);
}

Result<Event> insert_event_with_id(TenantScopedConn& conn, std::string_view id, const EventInput& in) {
  VX_CHECK(validate_event_input(in));
  auto blob = parse_event_id(id);
  if (!blob) return std::unexpected(StoreError::invalid_input(fmt::format("invalid event id hex: {}", id)));
  return insert_event(conn, *blob, in);
}

namespace {

// The first alarm whose trigger reads as minutes; other sub-components and alarms without a
// readable trigger are passed over, never the component.
std::optional<std::int64_t> first_alarm_minutes(const ical::Component& c) {
  for (const auto& sub : c.components) {
    if (sub.name != "VALARM") continue;
    const auto* trigger = sub.property("TRIGGER");
    if (!trigger) continue;
    if (auto minutes = trigger_minutes(trigger->value)) return minutes;
  }
  return std::nullopt;
}

// The people of an invitation kept at most: a meeting of a whole company, not a file made to fill
// the database.
constexpr std::size_t kMaxAttendees = 2000;

// An ATTENDEE or ORGANIZER line: its address as written, its common name, role, participation
// status and whether an answer is asked.
Attendee person_of(const ical::Property& p) {
  Attendee a;
  a.address = std::string(vx::trim_white_space(p.value));
  a.name = p.parameter("CN");
  a.role = p.parameter("ROLE");
  a.partstat = p.parameter("PARTSTAT");
  if (auto rsvp = p.parameter("RSVP")) a.rsvp = ascii_lower(*rsvp) == "true";
  return a;
}

void read_people(const ical::Component& ev, EventInput& in) {
  in.attendees = std::vector<Attendee>{};
  for (const auto* p : ev.all("ATTENDEE")) {
    if (in.attendees->size() >= kMaxAttendees) break;
    if (!vx::trim_white_space(p->value).empty()) in.attendees->push_back(person_of(*p));
  }
  if (const auto* o = ev.property("ORGANIZER"); o && !vx::trim_white_space(o->value).empty()) {
    in.organizer = person_of(*o);
  }
}

// A VEVENT with RECURRENCE-ID: one occurrence of a series, moved, changed or cancelled. Applied
// once the whole file is read, so that the series may come after it.
struct PendingOverride {
  std::string uid;
  std::optional<std::string> summary;
  std::int64_t original = 0;
  bool cancelled = false;
  EventInput input;
};

struct Importer {
  TenantScopedConn& conn;
  ImportOutcome& out;
  ical::FileZones zones;
  std::vector<PendingOverride> pending;
  std::set<std::string> seen;       // the ids of the events this file has given
  std::set<std::string> refreshed;  // those a former import of it had made
  const ImportTarget* target = nullptr;
  // The zone a floating time is the wall clock of: the user's (none: UTC).
  std::optional<Zone> user_zone{};
  std::string user_zone_name = "UTC";

  // A moment of the file; a floating date-time is the user's wall-clock time, placed in their
  // zone (and still marked floating, for the export).
  Result<std::optional<Moment>> moment(const ical::Property& p) {
    VX_TRY(std::optional<Moment> m, read_moment(p, zones));
    if (m && m->floating && !m->date && user_zone) {
      m->ms = user_zone->to_utc_ms(m->ms);
      m->tzid = user_zone_name;
    }
    return m;
  }

  // The excluded starts of a VEVENT's EXDATE lines: UTC, a TZID's wall time, a floating time in
  // the event's zone, or a DATE (the event's start time on that day).
  std::vector<std::int64_t> exdates(const ical::Component& ev, const Moment& start) {
    std::vector<std::int64_t> out_ms;
    const std::optional<Zone> zone = start.tzid ? Zone::find(*start.tzid) : std::nullopt;
    for (const auto* p : ev.all("EXDATE")) {
      const auto tzid = p->parameter("TZID");
      std::string_view values = p->value;
      while (true) {
        const std::size_t comma = values.find(',');
        const std::string_view piece = vx::trim_white_space(values.substr(0, comma));
        if (!piece.empty()) {
          if (auto d = read_date(piece); d && valid_date(*d)) {
            if (start.date) {
              out_ms.push_back(civil_ms(*d));
            } else {
              // The series' own time of day on that date.
              const std::int64_t wall = zone ? zone->to_wall_ms(start.ms) : start.ms;
              const std::int64_t at = civil_ms(*d) + (wall - floor_div(wall, kDayMs) * kDayMs);
              out_ms.push_back(zone ? zone->to_utc_ms(at) : at);
            }
          } else if (piece.size() == 16 && piece.back() == 'Z') {
            if (auto ms = parse_exdate_value(piece)) out_ms.push_back(*ms);
          } else if (auto c = read_date_time(piece); c && valid_date(*c)) {
            const std::int64_t wall = civil_ms(*c);
            if (tzid) {
              if (auto at = zones.to_utc_ms(*tzid, wall)) out_ms.push_back(*at);
              else out_ms.push_back(wall);
            } else {
              out_ms.push_back(zone ? zone->to_utc_ms(wall) : wall);
            }
          }
        }
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
      }
    }
    std::sort(out_ms.begin(), out_ms.end());
    out_ms.erase(std::unique(out_ms.begin(), out_ms.end()), out_ms.end());
    return out_ms;
  }

  // The end of an event that starts at `start`: DTEND, else DTSTART and DURATION, else the start
  // itself (the next day for a date); never before the start.
  Result<std::int64_t> end_of(const ical::Component& ev, const Moment& start) {
    std::int64_t ends = start.date ? start.ms + kDayMs : start.ms;
    if (const auto* dtend = ev.property("DTEND")) {
      VX_TRY(std::optional<Moment> m, moment(*dtend));
      if (m) ends = std::max(m->ms, start.ms);
    } else if (const auto* duration = ev.property("DURATION")) {
      // Days of the wall clock, then the exact time.
      if (auto d = read_duration(duration->value); d && d->days >= 0 && d->ms >= 0) {
        const std::optional<Zone> zone = start.tzid ? Zone::find(*start.tzid) : std::nullopt;
        const std::int64_t wall = (zone ? zone->to_wall_ms(start.ms) : start.ms) + d->days * kDayMs;
        ends = std::max((zone ? zone->to_utc_ms(wall) : wall) + d->ms, start.ms);
      }
    }
    return ends;
  }

  // What an event says besides its times: people, texts, rule and excluded starts, reminder,
  // colour; the calendar it goes to.
  void read_details(const ical::Component& ev, const std::optional<Moment>& start,
                    const std::optional<std::string>& summary, EventInput& in) {
    read_people(ev, in);
    in.title = summary.value_or("");
    in.description = text_of(ev, "DESCRIPTION");
    in.location = text_of(ev, "LOCATION");
    if (const auto* rule = ev.property("RRULE")) in.recurrence_rule = std::string(vx::trim_white_space(rule->value));
    if (start) {
      const std::vector<std::int64_t> excluded = exdates(ev, *start);
      if (!excluded.empty()) in.recurrence_exceptions = exdates_to_json(excluded);
    }

    in.reminder_minutes = first_alarm_minutes(ev);
    if (target) {
      in.calendar_id = target->calendar_id;
      if (!target->reminders) in.reminder_minutes.reset();
    }
    if (const auto* color = ev.property("X-VALTRIX-COLOR-ID")) {
      auto n = decimal(vx::trim_white_space(color->value));
      if (n && *n >= 1 && *n <= 8) in.color_id = n;
    }
  }

  void event(const ical::Component& ev) {
    const std::optional<std::string> summary = text_of(ev, "SUMMARY");
    const std::optional<std::string> uid = text_of(ev, "UID");
    auto fail = [&](const StoreError& e) { out.errors.push_back(entry(uid, summary, e)); };
    const bool cancelled = ev.property("STATUS") && vx::trim_white_space(ev.property("STATUS")->value) == "CANCELLED";
    const auto* recurrence_id = ev.property("RECURRENCE-ID");
    if (!summary && !(recurrence_id && cancelled)) {
      fail(StoreError::invalid_input("VEVENT missing SUMMARY"));
      return;
    }
    if (!uid) {
      fail(StoreError::invalid_input("VEVENT missing UID"));
      return;
    }
    const std::string id = id_for(*uid);

    const auto* dtstart = ev.property("DTSTART");
    std::optional<Moment> start;
    if (dtstart) {
      auto m = moment(*dtstart);
      if (!m) {
        fail(m.error());
        return;
      }
      start = *m;
    }
    if (!start && !(recurrence_id && cancelled)) {
      fail(StoreError::invalid_input("VEVENT missing DTSTART"));
      return;
    }
    EventInput in;
    if (start) {
      auto ends = end_of(ev, *start);
      if (!ends) {
        fail(ends.error());
        return;
      }
      in.starts_at = start->ms;
      in.ends_at = *ends;
      in.all_day = start->date;
      if (!start->date) in.tzid = start->tzid;
      in.floating = start->floating && !start->date;
    }
    read_details(ev, start, summary, in);

    if (recurrence_id) {
      auto original = moment(*recurrence_id);
      if (!original || !*original) {
        fail(original ? StoreError::invalid_input("unreadable RECURRENCE-ID") : original.error());
        return;
      }
      in.recurrence_rule.reset();
      in.recurrence_exceptions.reset();
      pending.push_back(PendingOverride{*uid, summary, (*original)->ms, cancelled, std::move(in)});
      return;
    }
    keep(id, *uid, summary, in);
  }

  // A series or a single event read from the file, written under `id`: created, brought up to date
  // when it came from this same file before, or counted as a conflict.
  void keep(const std::string& id, const std::string& uid, const std::optional<std::string>& summary,
            const EventInput& in) {
    auto stored = get_event(conn, id);
    if (!stored) {
      out.errors.push_back(entry(id, summary, stored.error(), "event_exists check: "));
      return;
    }
    // A second VEVENT of one UID in the same file (without RECURRENCE-ID) is a conflict.
    if (!seen.insert(id).second) {
      out.conflicts.push_back(IcalImportConflict{id, *stored ? (*stored)->title : "(unknown)", *summary});
      return;
    }
    if (*stored) {
      // The same file again (the row keeps the UID it came with): the event is brought up to
      // date. Any other event under that id is a conflict, left as it is.
      const Event& existing = **stored;
      if (existing.source_uid && *existing.source_uid == vx::trim_white_space(uid) && !existing.series_id &&
          existing.calendar_id == in.calendar_id) {
        if (auto dropped = drop_overrides(id); !dropped) {
          out.errors.push_back(entry(id, summary, dropped.error()));
          return;
        }
        auto updated = update_event(conn, id, in);
        if (!updated) {
          out.errors.push_back(entry(id, summary, updated.error()));
          return;
        }
        if (auto kept = place(id); !kept) {
          out.errors.push_back(entry(id, summary, kept.error()));
          return;
        }
        refreshed.insert(id);
        ++out.updated;
        return;
      }
      out.conflicts.push_back(IcalImportConflict{id, existing.title, *summary});
      return;
    }
    if (!exists_anywhere(id, summary)) return;
    // The row is written with its UID at once, and not read back.
    auto created = insert_imported(id, in, uid);
    if (!created) {
      out.errors.push_back(entry(id, summary, created.error()));
      return;
    }
    if (auto kept = place(id); !kept) {
      out.errors.push_back(entry(id, summary, kept.error()));
      return;
    }
    ++out.created;
  }

  std::string id_for(std::string_view uid) const {
    return event_id_in(target ? std::optional<std::string>(target->calendar_id) : std::nullopt, uid);
  }

  // A calendar's event keeps the resource it came from, as the server last gave it.
  Result<void> place(const std::string& id) {
    out.placed.push_back(id);
    if (!target) return {};
    VX_TRY(Uuid row, parse_event_id(id));
    return set_event_resource(conn, row, target->href, target->etag);
  }

  // A calendar's series brought up to date takes its moved occurrences from the file alone.
  Result<void> drop_overrides(const std::string& id) {
    if (!target) return {};
    VX_TRY(Uuid series, parse_event_id(id));
    return drop_series_overrides(conn, series);
  }

  // A soft-deleted row under the id still takes it: a conflict, as before any UID was kept.
  bool exists_anywhere(const std::string& id, const std::optional<std::string>& summary) {
    auto exists = event_exists(conn, id);
    if (!exists) {
      out.errors.push_back(entry(id, summary, exists.error(), "event_exists check: "));
      return false;
    }
    if (*exists) {
      out.conflicts.push_back(IcalImportConflict{id, "(unknown)", summary.value_or("")});
      return false;
    }
    return true;
  }

  Result<void> insert_imported(const std::string& id, const EventInput& in, std::string_view uid) {
    VX_CHECK(validate_event_input(in));
    VX_TRY(Uuid blob, parse_event_id(id));
    return insert_event_row(conn, blob, in, std::string(vx::trim_white_space(uid)));
  }

  // The moved, changed and cancelled occurrences, each onto its series.
  void apply_overrides() {
    for (PendingOverride& p : pending) {
      const std::string series = id_for(p.uid);
      auto stored = get_event(conn, series);
      if (!stored || !*stored || !(*stored)->recurrence_rule) {
        out.errors.push_back(entry(series, p.summary,
                                   stored ? StoreError::invalid_input(fmt::format(
                                                "RECURRENCE-ID {} names no series of this calendar", p.original))
                                          : stored.error()));
        continue;
      }
      if (p.cancelled) {
        auto gone = delete_event(conn, series, EditScope::ThisOnly, p.original);
        if (!gone) out.errors.push_back(entry(series, p.summary, gone.error()));
        else ++(refreshed.contains(series) ? out.updated : out.created);
        continue;
      }
      if (!p.input.tzid) p.input.tzid = (*stored)->tzid;
      auto moved = update_event_scoped(conn, series, p.input, EditScope::ThisOnly, p.original);
      if (!moved) out.errors.push_back(entry(series, p.summary, moved.error()));
      else ++(refreshed.contains(series) ? out.updated : out.created);
    }
  }

  // A VTODO as a task of the tasks module.
  void todo(const ical::Component& c) {
    const std::optional<std::string> summary = text_of(c, "SUMMARY");
    const std::optional<std::string> uid = text_of(c, "UID");
    if (!summary || vx::trim_white_space(*summary).empty()) {
      out.errors.push_back(entry(uid, summary, StoreError::invalid_input("VTODO missing SUMMARY")));
      return;
    }
    if (!uid) {
      out.errors.push_back(entry(uid, summary, StoreError::invalid_input("VTODO missing UID")));
      return;
    }
    plan_action::TodoFields t;
    t.uid = std::string(vx::trim_white_space(*uid));
    t.title = *summary;
    t.description = text_of(c, "DESCRIPTION");
    if (const auto* due = c.property("DUE")) {
      auto m = moment(*due);
      if (m && *m) {
        t.due_date = (*m)->ms;
        t.tzid = (*m)->tzid;
      }
    }
    if (const auto* rule = c.property("RRULE"); rule && t.due_date) {
      t.recurrence_rule = std::string(vx::trim_white_space(rule->value));
    }
    t.reminder_minutes = first_alarm_minutes(c);
    if (target) {
      t.calendar_id = target->calendar_id;
      t.dav_href = target->href;
      t.dav_etag = target->etag;
      if (!target->reminders) t.reminder_minutes.reset();
    }
    const std::string status =
        c.property("STATUS") ? std::string(vx::trim_white_space(c.property("STATUS")->value)) : "";
    if (status == "IN-PROCESS") t.status = ActionStatus::InProgress;
    else if (status == "COMPLETED") t.status = ActionStatus::Done;
    else if (status == "CANCELLED") t.status = ActionStatus::Cancelled;
    if (const auto* priority = c.property("PRIORITY")) {
      if (auto n = decimal(vx::trim_white_space(priority->value)); n && *n >= 0 && *n <= 9) {
        t.priority = plan_action::priority_from_ical(static_cast<int>(*n));
      }
    }
    for (const auto* p : c.all("CATEGORIES")) {
      // Commas not escaped separate the categories.
      std::string one;
      for (std::size_t i = 0; i < p->value.size(); ++i) {
        const char ch = p->value[i];
        if (ch == '\\' && i + 1 < p->value.size()) {
          one += p->value.substr(i, 2);
          ++i;
        } else if (ch == ',') {
          t.tags.push_back(ical::unescape_text(one));
          one.clear();
        } else {
          one += ch;
        }
      }
      t.tags.push_back(ical::unescape_text(one));
    }
    std::erase_if(t.tags, [](const std::string& tag) { return vx::trim_white_space(tag).empty(); });
    if (const auto* completed = c.property("COMPLETED")) {
      auto m = moment(*completed);
      if (m && *m) t.completed_at = (*m)->ms;
    }
    auto done = plan_action::import_todo(conn, t);
    if (!done) {
      const StoreError e = done.error().kind == ActionError::Kind::InvalidInput
                               ? StoreError::invalid_input(done.error().message)
                               : StoreError::internal(done.error().message);
      out.errors.push_back(entry(uid, summary, e));
      return;
    }
    ++(*done == plan_action::TodoImported::Created ? out.tasks_created : out.tasks_updated);
  }
};

}  // namespace

Result<ImportOutcome> import_ical(TenantScopedConn& conn, std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const ical::Unfolded unfolded{std::string(text)};
  return import_unfolded(conn, unfolded.text());
}

std::string event_id_in(const std::optional<std::string>& calendar_id, std::string_view uid) {
  if (!calendar_id) return event_id_from_uid(uid);
  return event_id_from_uid(*calendar_id + "/" + std::string(vx::trim_white_space(uid)));
}

Result<ImportOutcome> import_unfolded(TenantScopedConn& conn, std::string_view unfolded, const ImportTarget* target) {
  // The whole text is read once to refuse a faulty file before anything is written, and to take
  // the zones it defines; then again to import each VEVENT and VTODO as it closes: only one
  // event's components are held at a time, whatever the size of the file.
  ImportOutcome out;
  Importer importer{conn, out, {}, {}, {}, {}};
  importer.target = target;
  VX_TRY(importer.user_zone_name, user_time_zone(conn));
  importer.user_zone = Zone::find(importer.user_zone_name);
  auto checked =
      ical::walk_ical(unfolded, [&](ical::Component& done, const std::vector<ical::Component>& open, std::size_t) {
        if (done.name == "VTIMEZONE") {
          importer.zones.add(done);
          return false;
        }
        // A zone's observances are read with it.
        return !open.empty() && open.back().name == "VTIMEZONE";
      });
  if (!checked) return std::unexpected(StoreError::invalid_input("invalid iCalendar: " + checked.error()));

  // The file lands whole or not at all, in one transaction (a savepoint inside the caller's): one
  // commit for the file instead of one per event, and a program stopped half way leaves nothing.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));

  // The calendar's components are the first VCALENDAR's, when the file begins with one;
  // otherwise every top-level component is.
  bool first_is_calendar = false;
  auto take = [&](const ical::Component& c) {
    if (c.name == "VEVENT") importer.event(c);
    else if (c.name == "VTODO") importer.todo(c);
  };
  auto walked = ical::walk_ical(
      unfolded, [&](ical::Component& done, const std::vector<ical::Component>& open, std::size_t top_index) {
        if (open.empty()) {
          if (top_index == 0) first_is_calendar = done.name == "VCALENDAR";
          if (!first_is_calendar) take(done);
          return false;
        }
        if (open.size() == 1 && top_index == 0 && open.front().name == "VCALENDAR") {
          take(done);
          return false;
        }
        // An event's alarms are read with it; nothing else below a component is read, so nothing
        // else is held (a calendar of millions of empty components would otherwise be held whole).
        return done.name == "VALARM" && (open.back().name == "VEVENT" || open.back().name == "VTODO");
      });
  if (!walked) return std::unexpected(StoreError::invalid_input("invalid iCalendar: " + walked.error()));
  importer.apply_overrides();
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return out;
}

}  // namespace vx::dayra
