#include "dayra/ical/zones.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include <date/tz.h>
#include <libical/ical.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"

namespace vx::dayra::ical {

namespace {

constexpr std::int64_t kDay = 86'400;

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

// The IANA names that a TZID's text holds: a path ending in one, or the city of one.
std::vector<std::string> named_in(std::string_view tzid) {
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
  const std::string text = lower(tzid);
  for (const auto& z : date::get_tzdb().zones) {
    const std::string_view name = z.name();
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string city = lower(name.substr(slash + 1));
    if (city.size() >= 4 && text.find(city) != std::string::npos) out.emplace_back(name);
  }
  return out;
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

void FileZones::add(const Component& vtimezone) {
  const Property* id = vtimezone.property("TZID");
  if (!id) return;
  const std::string tzid(vx::trim_white_space(id->value));
  auto own = std::make_unique<Own>();
  // libical's zone code keeps global state: one reader at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  own->component = icalparser_parse_string(component_text(vtimezone).c_str());
  icalerror_clear_errno();
  if (!own->component || icalcomponent_isa(own->component) != ICAL_VTIMEZONE_COMPONENT) return;
  own->zone = icaltimezone_new();
  if (!icaltimezone_set_component(own->zone, own->component)) {
    icaltimezone_free(own->zone, 0);
    own->zone = nullptr;
    return;
  }
  defined_[tzid] = std::move(own);
  resolved_.erase(tzid);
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
    for (const auto& name : named_in(tzid)) {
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
