/*
 * Downloads a published iCalendar file over HTTP and makes a calendar's stored events match it, on
 * first subscription and on each refresh. Both entry points go through fetch(), which checks the
 * text, then replace_events(), which imports it and drops the events the file no longer holds. The
 * download runs before a write transaction is opened here, so a slow server does not hold one. The
 * ETag and Last-Modified of an answer are stored with the calendar and sent back at the next
 * refresh, where a 304 skips the import altogether.
 */
#include "dayra/sync/subscriptions.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <set>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "dav/webdav.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/store/calendars.hpp"
#include "db/errors.hpp"
#include "db/write_scope.hpp"

namespace vx::dayra {

namespace {

constexpr std::string_view kDefaultColor = "#3b82f6";

// The calendar's own name (X-WR-CALNAME), when the file gives one.
std::optional<std::string> calendar_name(std::string_view unfolded) {
  std::size_t at = 0;
  while ((at = unfolded.find("X-WR-CALNAME", at)) != std::string_view::npos) {
    // The property counts only at the start of a line, so the same words inside a description are
    // passed over.
    if (at == 0 || unfolded[at - 1] == '\n') {
      const std::size_t colon = unfolded.find(':', at);
      const std::size_t end = unfolded.find('\n', at);
      // Without a final newline `end` is npos, the largest value, so the comparison still holds
      // and substr stops at the end of the text. Parameters before the colon are skipped:
      // "X-WR-CALNAME;VALUE=TEXT:Work" gives "Work".
      if (colon != std::string_view::npos && colon < end) {
        std::string name = ical::unescape_text(vx::trim_white_space(unfolded.substr(colon + 1, end - colon - 1)));
        // The limit is in bytes, not characters; an empty or longer name is passed over and the
        // search goes on.
        if (!name.empty() && name.size() <= 200) return name;
      }
    }
    // 12 is the length of "X-WR-CALNAME", so the search resumes just after this match.
    at += 12;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: for C3 A9 (é), C3 & E0 is C0, so n is 2 and
    // one continuation byte must follow. A stray continuation byte gives 0 and is refused.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // C0 and C1 could only encode ASCII in two bytes, a form UTF-8 forbids.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The file fetched: its text unfolded and checked, or why it cannot be read.
struct Fetched {
  // When set, `unfolded` is empty: test this before importing, or the calendar would be compared
  // with an empty file.
  bool not_modified = false;
  std::string unfolded;
  std::optional<std::string> etag, last_modified;
};

Expected<Fetched, std::string> fetch(std::string_view url, const std::optional<std::string>& etag,
                                     const std::optional<std::string>& last_modified, const dav::Limits& limits) {
  auto session = dav::open_session(url, "", "");
  if (!session) return std::unexpected(session.error().message);
  session->limits = limits;
  auto got = dav::get(*session, url, etag, last_modified);
  if (!got) return std::unexpected(got.error().message);
  Fetched out;
  out.etag = got->etag;
  out.last_modified = got->last_modified;
  if (got->not_modified) {
    out.not_modified = true;
    return out;
  }
  std::string bytes = std::move(got->body);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  ical::Unfolded unfolded(std::move(bytes));
  // Checked after unfolding, because a fold may fall between the bytes of one character, which is
  // whole again only once the lines are joined.
  if (!valid_utf8(unfolded.text())) return std::unexpected(std::string("le fichier n'est pas en UTF-8"));
  if (unfolded.text().find("BEGIN:VCALENDAR") == std::string::npos) {
    return std::unexpected(std::string("l'adresse ne donne pas un calendrier iCalendar"));
  }
  out.unfolded = std::move(unfolded.text());
  return out;
}

// The file's events in place of the calendar's, in one transaction: a file that cannot be read
// changes nothing.
Expected<std::uint64_t, std::string> replace_events(TenantScopedConn& conn, const Calendar& c,
                                                    std::string_view unfolded) {
  auto scope = db::WriteScope::open(conn.connection());
  if (!scope) return std::unexpected("base de données : " + scope.error().message);
  ImportTarget target{c.id, std::nullopt, std::nullopt, c.reminders};
  auto imported = import_unfolded(conn, unfolded, &target);
  if (!imported) {
    if (imported.error().kind == StoreError::Kind::InvalidInput) {
      return std::unexpected("fichier iCalendar illisible : " + imported.error().message);
    }
    return std::unexpected(imported.error().message);
  }
  // The ids to keep are known only once the import is done, so the drop comes second. The set
  // merges repeated ids, and its size is the count returned.
  const std::set<std::string> keep(imported->placed.begin(), imported->placed.end());
  auto dropped = drop_calendar_events_except(conn, c.id, keep);
  if (!dropped) return std::unexpected(dropped.error().message);
  if (auto done = scope->commit(); !done) return std::unexpected("base de données : " + done.error().message);
  return keep.size();
}

}  // namespace

dav::Limits subscription_limits() {
  dav::Limits l;
  l.max_bytes = kSubscriptionMaxBytes;
  l.timeout = kSubscriptionTimeout;
  return l;
}

Result<Calendar> add_subscription(TenantScopedConn& conn, const SubscriptionInput& input, const dav::Limits& limits) {
  auto address = dav::check_address(input.url);
  if (!address) return std::unexpected(StoreError::invalid_input(address.error().message));
  VX_TRY_AS(auto fetched, fetch(address->href(), std::nullopt, std::nullopt, limits), StoreError::invalid_input);
  Calendar c;
  c.kind = std::string(kSubscription);
  c.url = address->href();
  // The user's name comes first, then the file's own, then the host, then a fixed word.
  c.name = input.name.value_or(calendar_name(fetched.unfolded).value_or(address->host.value_or("Abonnement")));
  c.color_hex = input.color_hex.value_or(std::string(kDefaultColor));
  c.refresh_minutes = input.refresh_minutes.value_or(360);
  c.reminders = input.reminders.value_or(false);
  c.components = "VEVENT";
  // This scope spans the calendar row, its events and its validators, so a failed import does not
  // leave an empty calendar behind.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(Calendar made, insert_calendar(conn, c));
  auto replaced = replace_events(conn, made, fetched.unfolded);
  VX_CHECK_AS(replaced, StoreError::invalid_input);
  VX_CHECK(record_refresh(conn, made.id, now_epoch_ms(), std::nullopt, fetched.etag, fetched.last_modified));
  VX_TRY(Calendar stored, require_calendar(conn, made.id));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return stored;
}

Result<RefreshReport> refresh_subscription(TenantScopedConn& conn, const Calendar& c, const dav::Limits& limits) {
  RefreshReport report;
  report.calendar_id = c.id;
  // Taken before the download, so the time recorded is when the refresh began, however long the
  // server takes.
  const std::int64_t at = now_epoch_ms();
  VX_TRY(Validators kept, calendar_validators(conn, c.id));
  auto fetched = fetch(c.url, kept.etag, kept.last_modified, limits);
  std::optional<std::string> error;
  if (!fetched) {
    error = fetched.error();
  } else if (fetched->not_modified) {
    report.not_modified = true;
  } else {
    auto replaced = replace_events(conn, c, fetched->unfolded);
    if (!replaced) error = replaced.error();
    else report.events = *replaced;
  }
  if (error) {
    spdlog::warn("dayra: abonnement {} non actualisé : {}", c.id, *error);
    report.error = error;
    // Written after replace_events() has returned and closed its own scope, so the reason is kept
    // even though the import was undone.
    VX_CHECK(record_refresh(conn, c.id, at, error, std::nullopt, std::nullopt));
  } else {
    // A 304 keeps the validators it answered to (a server may leave its ETag out of a 304).
    VX_CHECK(record_refresh(conn, c.id, at, std::nullopt, fetched->etag ? fetched->etag : kept.etag,
                            fetched->last_modified ? fetched->last_modified : kept.last_modified));
  }
  // Nothing was imported on a 304, so the count comes from the stored calendar.
  if (report.not_modified) {
    VX_TRY(Calendar now, require_calendar(conn, c.id));
    report.events = now.event_count;
  }
  return report;
}

}  // namespace vx::dayra
