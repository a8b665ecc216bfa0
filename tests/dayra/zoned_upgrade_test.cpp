// Series the last release kept in UTC, their zone in their metadata, reopened by this program:
// the occurrences the user removed stay removed once the series repeat in their zone's time.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dayra/recurrence/expand_event.hpp"
#include "dayra/recurrence/rezone.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/store/listing.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/random.hpp"
#include "db/tenant.hpp"
#include "db/uuid.hpp"

namespace vx::dayra::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

std::int64_t utc(std::int64_t y, int m, int d, int hh = 0, int mm = 0) {
  return days_from_civil(y, m, d) * kDay + hh * kHour + mm * kMin;
}

Event series(const char* zone, std::int64_t start, const std::string& rule) {
  Event e;
  e.id = "0190aaaabbbbccccddddeeeeffff0000";
  e.title = "t";
  e.starts_at = start;
  e.ends_at = start + kHour;
  e.recurrence_rule = rule;
  e.tzid = zone;
  return e;
}

// Paris goes from +01:00 to +02:00 on 31 March 2024 and back on 27 October; New York from -05:00
// to -04:00 on 10 March. A series kept in UTC held 08:00 UTC all year (09:00, then 10:00 in
// Paris); in its zone's time it is at 09:00 all year: 07:00 UTC in summer.
TEST(RezonedExceptions, EachRemovedStartBecomesTheSameOccurrenceInTheZonesTime) {
  struct Case {
    const char* name;
    Event event;
    std::vector<std::int64_t> stored;
    std::vector<std::int64_t> rezoned;
  };
  const Event weekly = series("Europe/Paris", utc(2024, 3, 11, 8), "FREQ=WEEKLY;BYDAY=MO");
  const Event daily = series("Europe/Paris", utc(2020, 1, 1, 8), "FREQ=DAILY");
  Event utc_only = weekly;
  utc_only.tzid.reset();
  Event all_day = weekly;
  all_day.all_day = true;
  const std::vector<Case> cases = {
      {"after the clock change", weekly, {utc(2024, 4, 1, 8)}, {utc(2024, 4, 1, 7)}},
      {"before it: the same instant", weekly, {utc(2024, 3, 18, 8)}, {utc(2024, 3, 18, 8)}},
      {"after it goes back: the same instant again", weekly, {utc(2024, 11, 4, 8)}, {utc(2024, 11, 4, 8)}},
      {"in the order stored",
       weekly,
       {utc(2024, 6, 3, 8), utc(2024, 3, 25, 8), utc(2024, 4, 8, 8)},
       {utc(2024, 6, 3, 7), utc(2024, 3, 25, 8), utc(2024, 4, 8, 7)}},
      {"already a start of the zoned series (written since)", weekly, {utc(2024, 4, 1, 7)}, {utc(2024, 4, 1, 7)}},
      {"a start of neither (stale)", weekly, {utc(2024, 4, 2, 8), 12345}, {utc(2024, 4, 2, 8), 12345}},
      {"more than one expansion's worth of starts before it", daily, {utc(2025, 7, 1, 8)}, {utc(2025, 7, 1, 7)}},
      {"every three hours across the gap: the same rank",
       series("Europe/Paris", utc(2024, 3, 30, 20), "FREQ=HOURLY;INTERVAL=3"),
       {utc(2024, 3, 31, 8)},
       {utc(2024, 3, 31, 7)}},
      {"New York in spring",
       series("America/New_York", utc(2024, 3, 4, 14), "FREQ=WEEKLY;COUNT=4"),
       {utc(2024, 3, 18, 14)},
       {utc(2024, 3, 18, 13)}},
      {"past the end of a counted series",
       series("Europe/Paris", utc(2024, 3, 11, 8), "FREQ=WEEKLY;COUNT=3"),
       {utc(2024, 4, 1, 8)},
       {utc(2024, 4, 1, 8)}},
      {"no zone", utc_only, {utc(2024, 4, 1, 8)}, {utc(2024, 4, 1, 8)}},
      {"all day", all_day, {utc(2024, 4, 1, 8)}, {utc(2024, 4, 1, 8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = rezone_exceptions(c.event, c.stored);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exceptions, c.rezoned);
    EXPECT_EQ(r->changed, c.stored != c.rezoned);
  }
}

// The occurrences' starts of a listing.
std::vector<std::int64_t> starts_of(const std::vector<EventOccurrence>& listed) {
  std::vector<std::int64_t> out;
  for (const auto& o : listed) out.push_back(o.occurrence_starts_at);
  return out;
}

db::Blob blob_of_hex(const std::string& hex) {
  db::Blob out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The database as the last release left it (its schema, its rows): a weekly meeting at 09:00 in
// Paris, kept in UTC with its zone in its metadata, whose occurrences of 18 March (before the
// clock change) and 1 April (after) the user removed. It listed three occurrences from 11 March
// to 14 April; this program lists the same three, each at 09:00 in Paris.
TEST(CalendarUpgrade, OccurrencesRemovedUnderTheLastReleaseStayRemoved) {
  std::array<std::uint8_t, 8> tag{};
  fill_random(tag);
  const fs::path dir = fs::temp_directory_path() / ("vx-upgrade-" + hex_lower(tag));
  fs::create_directories(dir);
  const fs::path path = dir / "valtrix.db";
  DbKey key{};
  fill_random(key);
  const std::vector<std::int64_t> removed = {utc(2024, 3, 18, 8), utc(2024, 4, 1, 8)};
  const EventRange window{utc(2024, 3, 11), utc(2024, 4, 15)};
  Event as_kept = series("Europe/Paris", utc(2024, 3, 11, 8), "FREQ=WEEKLY;BYDAY=MO");
  as_kept.tzid.reset();
  as_kept.recurrence_exceptions = fmt::format("[{},{}]", removed[0], removed[1]);
  {
    auto c = db::Connection::open(path);
    ASSERT_TRUE(c);
    ASSERT_TRUE(init_connection(*c, key));
    ASSERT_TRUE(run_migrations(*c, migrations(), 41));
    auto tenant = c->query_one("SELECT json_extract(value_json, '$') FROM app_settings WHERE key = 'tenant_id'", {},
                               [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(tenant && *tenant);
    const std::string insert =
        "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, recurrence_rule, recurrence_exceptions, "
        "metadata, created_at, updated_at, deleted_at) VALUES (:id, :tenant, 'Réunion', :start, :end, :rule, :x, "
        "'{\"timezone\":\"Europe/Paris\"}', 1, 1, :deleted)";
    for (const auto& [id, deleted] :
         {std::pair{"01", std::optional<std::int64_t>{}}, std::pair{"02", std::optional<std::int64_t>{5}}}) {
      ASSERT_TRUE(c->execute(insert, {{":id", blob_of_hex(std::string(30, '0') + id)},
                                      {":tenant", blob_of_hex(**tenant)},
                                      {":start", as_kept.starts_at},
                                      {":end", as_kept.ends_at},
                                      {":rule", *as_kept.recurrence_rule},
                                      {":x", *as_kept.recurrence_exceptions},
                                      {":deleted", deleted}}));
    }
  }
  // What the last release listed: the series in UTC, without the two removed.
  auto before = expand_event(as_kept, window.from, window.to);
  ASSERT_TRUE(before);
  EXPECT_EQ(starts_of(*before),
            (std::vector<std::int64_t>{utc(2024, 3, 11, 8), utc(2024, 3, 25, 8), utc(2024, 4, 8, 8)}));

  {
    auto pool = open_pool(path, key);
    ASSERT_TRUE(pool) << pool.error().display();
    auto tenant = read_stored_tenant_id(*pool);
    ASSERT_TRUE(tenant);
    auto conn = TenantContext{*pool, *tenant}.conn();
    ASSERT_TRUE(conn);
    auto after = list_events(*conn, window);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(starts_of(after->occurrences),
              (std::vector<std::int64_t>{utc(2024, 3, 11, 8), utc(2024, 3, 25, 8), utc(2024, 4, 8, 7)}));
    const Zone paris = *Zone::find("Europe/Paris");
    for (std::int64_t s : starts_of(after->occurrences)) EXPECT_EQ(floor_div(paris.to_wall_ms(s), kHour) % 24, 9);
    // The deleted copy was moved the same way: restored, it lists the same.
    auto deleted = conn->query_one("SELECT recurrence_exceptions FROM dayra_events WHERE id = :id",
                                   {{":id", blob_of_hex(std::string(30, '0') + "02")}},
                                   [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(deleted && *deleted);
    EXPECT_EQ(**deleted, fmt::format("[{},{}]", utc(2024, 3, 18, 8), utc(2024, 4, 1, 7)));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vx::dayra::test
