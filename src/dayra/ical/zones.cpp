#include "dayra/ical/zones.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>
#include <libical/ical.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"

namespace vx::dayra::ical {

namespace {

constexpr std::int64_t kDay = 86'400;
// The part of a TZID's text looked through for a city's name.
constexpr std::size_t kMaxNamedTzid = 256;

// The zones tried first for a definition whose TZID names none: the most used ones, so that a
// definition shared by many zones (the rules of central Europe) is given the name most readers
// expect.
constexpr std::array<std::string_view, 24> kCommon = {
    "Europe/Paris",       "Europe/London",       "America/New_York",  "America/Chicago",    "America/Denver",
    "America/Phoenix",    "America/Los_Angeles", "America/Anchorage", "Pacific/Honolulu",   "America/Sao_Paulo",
    "Europe/Berlin",      "Europe/Madrid",       "Europe/Rome",       "Europe/Helsinki",    "Europe/Moscow",
    "Asia/Kolkata",       "Asia/Shanghai",       "Asia/Tokyo",        "Australia/Sydney",   "Australia/Adelaide",
    "Australia/Brisbane", "Australia/Perth",     "Pacific/Auckland",  "Africa/Johannesburg"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = ' ';
  }
  return out;
}

// The IANA names that a TZID's text holds: a path ending in one, or the city of one. Each zone
// whose city is looked for takes a step.
std::vector<std::string> named_in(std::string_view tzid, const std::function<bool()>& step) {
  std::vector<std::string> out;
  // "/mozilla.org/20050126_1/Europe/Paris": the last two or three parts.
  std::vector<std::string_view> parts;
  std::string_view rest = tzid;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::size_t take = 3; take >= 2; --take) {
    if (parts.size() < take) continue;
    std::string name;
    for (std::size_t i = parts.size() - take; i < parts.size(); ++i)
      name += (name.empty() ? "" : "/") + std::string(parts[i]);
    if (Zone::find(name)) out.push_back(name);
  }
  // "(UTC+01:00) Brussels, Copenhagen, Madrid, Paris": the zones whose city is written there.
  const std::string text = lower(tzid.substr(0, kMaxNamedTzid));
  for (const auto& z : date::get_tzdb().zones) {
    if (!step()) break;
    const std::string_view name = z.name();
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string city = lower(name.substr(slash + 1));
    if (city.size() >= 4 && text.find(city) != std::string::npos) out.emplace_back(name);
  }
  return out;
}

// The value of `part` in a rule ("FREQ" in "FREQ=YEARLY;BYMONTH=3"), upper-cased; empty when absent.
std::string rule_part(std::string_view rule, std::string_view part) {
  while (!rule.empty()) {
    const std::size_t semi = rule.find(';');
    std::string_view item = vx::trim_white_space(rule.substr(0, semi));
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos &&
        vx::ascii_lower(vx::trim_white_space(item.substr(0, eq))) == vx::ascii_lower(part)) {
      std::string value(vx::trim_white_space(item.substr(eq + 1)));
      for (char& c : value) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return value;
    }
    if (semi == std::string_view::npos) break;
    rule.remove_prefix(semi + 1);
  }
  return {};
}

// Why a VTIMEZONE's observances are left aside, or none: one repeating more often than monthly,
// one whose rule or start cannot be read, or more than kMaxZoneTransitions changes of the clock
// from their starts to the end of libical's last expanded year (its rules walked by the
// expander, under its own guards, each instant charged to the file's steps).
std::optional<std::string> too_costly(const Component& vtimezone, const std::function<bool(std::size_t)>& charge) {
  // libical expands a zone's changes up to 2035 at most.
  const std::int64_t until = days_from_civil(2036, 1, 1) * kDay;
  std::size_t changes = 0;
  for (const Component& observance : vtimezone.components) {
    if (observance.name != "STANDARD" && observance.name != "DAYLIGHT") continue;
    for (const Property* rdate : observance.all("RDATE")) {
      changes += static_cast<std::size_t>(std::count(rdate->value.begin(), rdate->value.end(), ',')) + 1;
    }
    const auto rules = observance.all("RRULE");
    if (rules.empty()) continue;
    const Property* start = observance.property("DTSTART");
    std::string start_text = start ? std::string(vx::trim_white_space(start->value)) : std::string();
    if (!start_text.empty() && start_text.back() != 'Z') start_text += 'Z';
    for (const Property* rrule : rules) {
      const std::string freq = rule_part(rrule->value, "FREQ");
      if (freq != "YEARLY" && freq != "MONTHLY") {
        return fmt::format("{} repeats {}", observance.name, freq.empty() ? "without FREQ" : freq);
      }
      auto set =
          parse_recurrence_set("DTSTART:" + start_text + "\nRRULE:" + std::string(vx::trim_white_space(rrule->value)));
      if (!set) return fmt::format("{}: {}", observance.name, set.error());
      const std::size_t left = kMaxZoneTransitions - std::min(changes, kMaxZoneTransitions);
      auto instants = expand_recurrence(*set, set->dtstart, until, left + 1);
      if (!instants) return fmt::format("{}: {}", observance.name, instants.error());
      if (!charge(instants->starts.size())) return std::string("the file's steps are spent");
      if (instants->cut_short && instants->starts.size() <= left) {
        return fmt::format("{} takes too long to expand", observance.name);
      }
      changes += instants->starts.size();
    }
    if (changes > kMaxZoneTransitions) break;
  }
  if (changes > kMaxZoneTransitions) {
    return fmt::format("more than {} changes of the clock", kMaxZoneTransitions);
  }
  return std::nullopt;
}

}  // namespace

struct FileZones::Own {
  icalcomponent* component = nullptr;
  icaltimezone* zone = nullptr;
  ~Own() {
    // The zone owns the component it was given.
    if (zone) icaltimezone_free(zone, 1);
    else if (component) icalcomponent_free(component);
  }
  // The offset of a wall time, seconds east of UTC.
  int offset(std::int64_t wall) const {
    std::int64_t y;
    int m, d;
    civil_from_days(floor_div(wall, kDay), y, m, d);
    const std::int64_t sod = wall - floor_div(wall, kDay) * kDay;
    icaltimetype t = icaltime_null_time();
    t.year = static_cast<int>(y);
    t.month = m;
    t.day = d;
    t.hour = static_cast<int>(sod / 3600);
    t.minute = static_cast<int>(sod % 3600 / 60);
    t.second = static_cast<int>(sod % 60);
    int daylight = 0;
    return icaltimezone_get_utc_offset(zone, &t, &daylight);
  }
};

FileZones::FileZones() = default;
FileZones::~FileZones() = default;

std::string component_text(const Component& c) {
  std::string out = "BEGIN:" + c.name + "\r\n";
  for (const auto& p : c.properties) {
    out += p.name;
    for (const auto& param : p.parameters) {
      out += ";" + param.name + "=";
      for (std::size_t i = 0; i < param.values.size(); ++i)
        out += (i ? "," : "") + std::string("\"") + param.values[i] + "\"";
    }
    out += ":" + p.value + "\r\n";
  }
  for (const auto& sub : c.components) out += component_text(sub);
  return out + "END:" + c.name + "\r\n";
}

bool FileZones::add(const Component& vtimezone) {
  const Property* id = vtimezone.property("TZID");
  if (!id) return true;
  const std::string tzid(vx::trim_white_space(id->value));
  if (auto why = too_costly(vtimezone, [this](std::size_t n) { return charge(n); })) {
    spdlog::warn("VTIMEZONE left aside: {} tzid={}", *why, tzid);
    defined_.erase(tzid);
    resolved_.erase(tzid);
    return false;
  }
  auto own = std::make_unique<Own>();
  // libical's zone code keeps global state: one reader at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  own->component = icalparser_parse_string(component_text(vtimezone).c_str());
  icalerror_clear_errno();
  if (!own->component || icalcomponent_isa(own->component) != ICAL_VTIMEZONE_COMPONENT) return true;
  own->zone = icaltimezone_new();
  if (!icaltimezone_set_component(own->zone, own->component)) {
    icaltimezone_free(own->zone, 0);
    own->zone = nullptr;
    return true;
  }
  defined_[tzid] = std::move(own);
  resolved_.erase(tzid);
  return true;
}

bool FileZones::step() { return charge(1); }

bool FileZones::charge(std::size_t steps) {
  if (steps_left_ == 0) return false;
  steps_left_ -= std::min(steps, steps_left_);
  if (steps_left_ == 0) {
    spdlog::warn(
        "VTIMEZONE matching: the file's {} steps are spent; the definitions not yet matched convert "
        "their own times",
        kZoneMatchSteps);
  }
  return true;
}

FileZones::Resolved& FileZones::resolve(std::string_view tzid) {
  if (auto it = resolved_.find(tzid); it != resolved_.end()) return it->second;
  Resolved r;
  const auto own = defined_.find(tzid);
  Own* definition = own == defined_.end() ? nullptr : own->second.get();
  auto fits = [&](std::string_view name) {
    if (!definition) return true;
    auto zone = Zone::find(name);
    if (!zone) return false;
    // Every week of eight years around now, at noon of the wall clock.
    const std::int64_t from = (days_from_civil(2020, 1, 1))*kDay + 12 * 3600;
    for (std::int64_t w = 0; w < 8 * 53; ++w) {
      if (!step()) return false;
      const std::int64_t wall = from + w * 7 * kDay;
      if (zone->to_utc(wall) != wall - definition->offset(wall)) return false;
    }
    return true;
  };
  if (tzid == "UTC" || tzid == "Etc/UTC" || tzid == "GMT" || tzid == "Etc/GMT" || tzid == "Z") {
    r.iana = "UTC";
  } else if (Zone::find(tzid)) {
    // A zone's own name, or its Windows name, is that zone, as peers read it, even when the
    // file's definition of it is a partial copy.
    r.iana = std::string(tzid);
  } else if (auto windows = iana_from_windows(tzid); windows && Zone::find(*windows)) {
    r.iana = *windows;
  } else {
    for (const auto& name : named_in(tzid, [this] { return step(); })) {
      if (fits(name)) {
        r.iana = name;
        break;
      }
    }
    if (!r.iana && definition) {
      for (std::string_view name : kCommon) {
        if (fits(name)) {
          r.iana = std::string(name);
          break;
        }
      }
      if (!r.iana) {
        for (const auto& z : date::get_tzdb().zones) {
          if (fits(z.name())) {
            r.iana = std::string(z.name());
            break;
          }
        }
      }
    }
  }
  if (!r.iana && definition) r.own = definition;
  if (!r.iana) {
    spdlog::warn("TZID matches no IANA zone{} tzid={}",
                 definition ? ": its own definition converts the times, "
                              "the series repeat in UTC"
                            : " — assuming UTC",
                 tzid);
  }
  return resolved_.emplace(std::string(tzid), std::move(r)).first->second;
}

std::optional<std::string> FileZones::iana(std::string_view tzid) { return resolve(tzid).iana; }

std::optional<std::int64_t> FileZones::to_utc_ms(std::string_view tzid, std::int64_t wall_ms) {
  Resolved& r = resolve(tzid);
  if (r.iana) {
    if (auto zone = Zone::find(*r.iana)) return zone->to_utc_ms(wall_ms);
    return wall_ms;  // UTC itself
  }
  if (r.own) {
    const std::int64_t s = floor_div(wall_ms, 1000);
    return wall_ms - static_cast<std::int64_t>(r.own->offset(s)) * 1000;
  }
  return std::nullopt;
}

}  // namespace vx::dayra::ical
