/*
 * Finds time zones in the tz database, converts between their wall clock and UTC, and looks up
 * zone names for the machine and for Windows names. The conversions work on whole seconds; the
 * millisecond forms split off the fraction, convert, and put it back. UTC has no zone object, so a
 * lookup that gives none means either UTC or an unknown name.
 */
#include "dayra/recurrence/zone.hpp"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <date/tz.h>

#include "dayra/recurrence/utc_time.hpp"

namespace vx::dayra {

std::optional<Zone> Zone::find(std::string_view name) {
  if (name.empty() || name == "UTC" || name == "Etc/UTC") return std::nullopt;
  // locate_zone throws on a name it does not know; here that becomes none.
  try {
    return Zone(date::locate_zone(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string_view Zone::name() const { return zone_->name(); }

std::int64_t Zone::to_utc(std::int64_t wall) const {
  const date::local_seconds local{std::chrono::seconds(wall)};
  const date::local_info info = zone_->get_info(local);
  // Unique, gap and overlap alike: the first offset is the one in force before the change.
  return wall - info.first.offset.count();
}

std::int64_t Zone::to_wall(std::int64_t utc) const { return utc + offset_at(utc); }

std::int64_t Zone::offset_at(std::int64_t utc) const {
  const date::sys_seconds t{std::chrono::seconds(utc)};
  return zone_->get_info(t).offset.count();
}

std::int64_t Zone::to_utc_ms(std::int64_t wall_ms) const {
  // Floored so the fraction stays within 0 to 999: -1 ms is second -1 plus 999 ms.
  const std::int64_t s = floor_div(wall_ms, 1000);
  return to_utc(s) * 1000 + (wall_ms - s * 1000);
}

std::int64_t Zone::to_wall_ms(std::int64_t utc_ms) const {
  const std::int64_t s = floor_div(utc_ms, 1000);
  return to_wall(s) * 1000 + (utc_ms - s * 1000);
}

std::string system_zone_name() {
  // UTC needs its own branch because Zone::find gives none for it, as it does for an unknown name.
  auto known = [](std::string name) -> std::optional<std::string> {
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    if (name.starts_with(':')) name.erase(0, 1);
    if (name == "UTC" || name == "Etc/UTC") return std::string("UTC");
    if (!name.empty() && name.size() < 128 && Zone::find(name)) return name;
    return std::nullopt;
  };
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    if (auto z = known(tz)) return *z;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    if (auto z = known(line)) return *z;
  }
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (!ec) {
    const std::size_t at = target.find("zoneinfo/");
    if (at != std::string::npos) {
      // 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" leaves "Europe/Paris".
      if (auto z = known(target.substr(at + 9))) return *z;
    }
  }
  return "UTC";
}

std::optional<std::string> iana_from_windows(std::string_view windows_name) {
  if (windows_name.empty() || windows_name.size() > 128) return std::nullopt;
  // A UTF-8 byte makes at most one UTF-16 unit, so the 128 bytes let through above fit with their
  // terminator.
  UChar win[129];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t win_len = 0;
  u_strFromUTF8(win, 129, &win_len, windows_name.data(), static_cast<std::int32_t>(windows_name.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar id[128];
  const std::int32_t n = ucal_getTimeZoneIDForWindowsID(win, win_len, nullptr, id, 128, &status);
  if (U_FAILURE(status) || n <= 0) return std::nullopt;
  char out[256];
  std::int32_t out_len = 0;
  u_strToUTF8(out, sizeof out, &out_len, id, n, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(out_len));
}

}  // namespace vx::dayra
