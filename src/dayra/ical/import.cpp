#include "dayra/ical/import.hpp"

#include <algorithm>
#include <charconv>

#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "base/text.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/operations/events.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"

namespace vx::dayra {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

constexpr std::string_view kExists = "SELECT COUNT(*) FROM dayra_events WHERE id = :id AND tenant_id = :tenant";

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
};

// DTSTART / DTEND: a DATE, or a DATE-TIME floating, UTC or with a TZID; none when unreadable.
Result<std::optional<Moment>> read_moment(const ical::Property& p) {
  const std::string_view v = vx::trim_white_space(p.value);
  const auto value_type = p.parameter("VALUE");
  if (auto d = read_date(v); d && (!value_type || *value_type == "DATE")) {
    if (!valid_date(*d)) return std::unexpected(StoreError::invalid_input(fmt::format("invalid date {}", v)));
    return Moment{civil_ms(*d), true};
  }
  std::string_view dt = v;
  const bool utc = !dt.empty() && dt.back() == 'Z';
  if (utc) dt.remove_suffix(1);
  auto c = read_date_time(dt);
  if (!c) return std::optional<Moment>{};
  if (!valid_date(*c)) return std::unexpected(StoreError::invalid_input(fmt::format("invalid date {}", v)));
  VX_TRY(std::int64_t ms, ical_time_to_utc(v, utc ? std::nullopt : p.parameter("TZID")));
  return Moment{ms, false};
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
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(*tzid);
  } catch (const std::exception&) {
    spdlog::warn("unknown TZID — assuming UTC (DEC-DAYRA-RRULE-C) tzid={}", *tzid);
    return wall;
  }
  const date::local_time<std::chrono::milliseconds> local{std::chrono::milliseconds(wall)};
  const auto info = zone->get_info(date::floor<std::chrono::seconds>(local));
  if (info.result != date::local_info::unique) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("ambiguous local datetime {:04}-{:02}-{:02} {:02}:{:02}:{:02} in tz {}",
                                              c->y, c->m, c->d, c->hh, c->mm, c->ss, *tzid)));
  }
  return wall - std::chrono::duration_cast<std::chrono::milliseconds>(info.first.offset).count();
}

Result<bool> event_exists(TenantScopedConn& conn, std::string_view id) {
  auto blob = parse_event_id(id);
  if (!blob) return false;
  VX_TRY(auto n, to_store(conn.query_one(kExists, {{":id", db::Blob(blob->begin(), blob->end())}},
                                         [](const db::Row& r) { return r.int64(0); })));
  return n && *n > 0;
}

Result<Event> insert_event_with_id(TenantScopedConn& conn, std::string_view id, const EventInput& in) {
  VX_CHECK(validate_event_input(in));
  auto blob = parse_event_id(id);
  if (!blob) return std::unexpected(StoreError::invalid_input(fmt::format("invalid event id hex: {}", id)));
  return insert_event(conn, *blob, in);
}

// One VEVENT into the tenant, or its conflict or its error in `out`.
void import_event(TenantScopedConn& conn, const ical::Component& ev, ImportOutcome& out) {
  const std::optional<std::string> summary = text_of(ev, "SUMMARY");
  const std::optional<std::string> uid = text_of(ev, "UID");
  auto fail = [&](const StoreError& e) { out.errors.push_back(entry(uid, summary, e)); };
  if (!summary) {
    fail(StoreError::invalid_input("VEVENT missing SUMMARY"));
    return;
  }
  if (!uid) {
    fail(StoreError::invalid_input("VEVENT missing UID"));
    return;
  }
  const std::string id = event_id_from_uid(*uid);

  const auto* dtstart = ev.property("DTSTART");
  std::optional<Moment> start;
  if (dtstart) {
    auto m = read_moment(*dtstart);
    if (!m) {
      fail(m.error());
      return;
    }
    start = *m;
  }
  if (!start) {
    fail(StoreError::invalid_input("VEVENT missing DTSTART"));
    return;
  }
  std::int64_t ends = start->date ? start->ms + kDayMs : start->ms;
  if (const auto* dtend = ev.property("DTEND")) {
    auto m = read_moment(*dtend);
    if (!m) {
      fail(m.error());
      return;
    }
    if (*m) ends = std::max((*m)->ms, start->ms);
  }

  EventInput in;
  in.title = *summary;
  in.description = text_of(ev, "DESCRIPTION");
  in.location = text_of(ev, "LOCATION");
  in.starts_at = start->ms;
  in.ends_at = ends;
  in.all_day = start->date;
  if (const auto* rule = ev.property("RRULE")) in.recurrence_rule = std::string(vx::trim_white_space(rule->value));

  std::vector<std::int64_t> exdates;
  for (const auto* p : ev.all("EXDATE")) {
    std::string_view values = p->value;
    while (true) {
      const std::size_t comma = values.find(',');
      const std::string_view piece = vx::trim_white_space(values.substr(0, comma));
      if (!piece.empty()) {
        if (auto ms = parse_exdate_value(piece)) exdates.push_back(*ms);
      }
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  std::sort(exdates.begin(), exdates.end());
  exdates.erase(std::unique(exdates.begin(), exdates.end()), exdates.end());
  if (!exdates.empty()) in.recurrence_exceptions = exdates_to_json(exdates);

  // The first alarm whose trigger reads as minutes; other sub-components and alarms without a
  // readable trigger are passed over, never the event.
  for (const auto& sub : ev.components) {
    if (sub.name != "VALARM") continue;
    const auto* trigger = sub.property("TRIGGER");
    if (!trigger) continue;
    if (auto minutes = trigger_minutes(trigger->value)) {
      in.reminder_minutes = minutes;
      break;
    }
  }
  if (const auto* color = ev.property("X-VALTRIX-COLOR-ID")) {
    auto n = decimal(vx::trim_white_space(color->value));
    if (n && *n >= 1 && *n <= 8) in.color_id = n;
  }

  auto exists = event_exists(conn, id);
  if (!exists) {
    out.errors.push_back(entry(id, summary, exists.error(), "event_exists check: "));
    return;
  }
  if (*exists) {
    auto stored = get_event(conn, id);
    std::string existing = stored && *stored ? (*stored)->title : "(unknown)";
    out.conflicts.push_back(IcalImportConflict{id, std::move(existing), *summary});
    return;
  }
  auto created = insert_event_with_id(conn, id, in);
  if (!created) {
    out.errors.push_back(entry(id, summary, created.error()));
    return;
  }
  ++out.created;
}

Result<ImportOutcome> import_ical(TenantScopedConn& conn, std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const ical::Unfolded unfolded{std::string(text)};
  return import_unfolded(conn, unfolded.text());
}

Result<ImportOutcome> import_unfolded(TenantScopedConn& conn, std::string_view unfolded) {
  // The whole text is read once to refuse a faulty file before anything is written, then again to
  // import each VEVENT as it closes: only one event's components are held at a time, whatever
  // the size of the file.
  auto checked = ical::walk_ical(
      unfolded, [](ical::Component&, const std::vector<ical::Component>&, std::size_t) { return false; });
  if (!checked) return std::unexpected(StoreError::invalid_input("invalid iCalendar: " + checked.error()));

  // The calendar's components are the first VCALENDAR's, when the file begins with one;
  // otherwise every top-level component is.
  ImportOutcome out;
  bool first_is_calendar = false;
  auto walked = ical::walk_ical(
      unfolded, [&](ical::Component& done, const std::vector<ical::Component>& open, std::size_t top_index) {
        if (open.empty()) {
          if (top_index == 0) first_is_calendar = done.name == "VCALENDAR";
          if (!first_is_calendar && done.name == "VEVENT") import_event(conn, done, out);
          return false;
        }
        if (open.size() == 1 && top_index == 0 && open.front().name == "VCALENDAR") {
          if (done.name == "VEVENT") import_event(conn, done, out);
          return false;
        }
    // An event's alarms are read with it; nothing else below a component is read, so nothing else
    // is held (a calendar of millions of empty components would otherwise be held whole).
        return done.name == "VALARM" && open.back().name == "VEVENT";
      });
  if (!walked) return std::unexpected(StoreError::invalid_input("invalid iCalendar: " + walked.error()));
  return out;
}

}  // namespace vx::dayra
