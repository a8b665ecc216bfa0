// Listing occurrences, the colour palette and the full-text search on an in-process database.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "calendar_fixture.hpp"
#include "db/random.hpp"
#include "support/query_plan.hpp"

namespace vx::dayra::test {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kMay1 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z

using Listing = CalendarTest;

// The ids are kept in listing order, so comparing against a vector checks the sort as well as the
// content.
std::vector<std::string> ids(const Json& occurrences) {
  std::vector<std::string> out;
  for (const auto& o : occurrences) out.push_back(o["occurrence_id"].get<std::string>());
  return out;
}

// The window covers two days from 1 May. The daily series gives two occurrences in it, at 09:00 on
// each day, while the single event starting on day five stays out. On the second day three
// occurrences share the 09:00 start, which is what exercises the tie.
TEST_F(Listing, OccurrencesSortedStablyAcrossEvents) {
  Event series = make("Série", kMay1 + 9 * kHour, kMay1 + 10 * kHour, "FREQ=DAILY");
  Event plain = make("Seul", kMay1 + kDay + 9 * kHour, kMay1 + kDay + 11 * kHour);
  // One millisecond long, against two hours for the event before it. Since it is still expected
  // last, a tie on the start must not be settled by the earlier end.
  Event later = make("Plus tard", kMay1 + kDay + 9 * kHour, kMay1 + kDay + 9 * kHour + 1);
  make("Dehors", kMay1 + 5 * kDay, kMay1 + 6 * kDay);
  auto occ = ok("cmd_dayra_list_events", {{"range", {{"from", kMay1}, {"to", kMay1 + 2 * kDay}}}})["occurrences"];
  // Same start: candidate order (the series started earlier), then the two single events.
  EXPECT_EQ(ids(occ), (std::vector<std::string>{
                          series.id + "@" + std::to_string(kMay1 + 9 * kHour),
                          series.id + "@" + std::to_string(kMay1 + kDay + 9 * kHour),
                          plain.id + "@" + std::to_string(kMay1 + kDay + 9 * kHour),
                          later.id + "@" + std::to_string(kMay1 + kDay + 9 * kHour),
                      }));
  const Json& first = occ[0];
  EXPECT_EQ(first["event"]["id"], series.id);
  EXPECT_EQ(first["occurrence_ends_at"], kMay1 + 10 * kHour);
  EXPECT_EQ(first["is_recurring"], true);
  EXPECT_EQ(occ[2]["is_recurring"], false);
  // The keys are collected in iteration order and the expected list is not alphabetical, so the
  // order of the fields in the answer is part of the check, not just their names.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "occurrence_starts_at", "occurrence_ends_at", "is_recurring",
                                            "occurrence_id"}));
}

TEST_F(Listing, EmptyOrReversedRangesAreRefused) {
  // Both accepted shapes of a range, the object and the pair, must reach the same bounds check: 5
  // to 5 is empty, 6 to 5 is reversed.
  for (const Json& range : {Json{{"from", 5}, {"to", 5}}, Json::array({5, 5}), Json{{"from", 6}, {"to", 5}}}) {
    EXPECT_EQ(err("cmd_dayra_list_events", {{"range", range}}),
              store_error("InvalidInput", "EventRange.to must be > from"))
        << range.dump();
  }
  // These fail on shape rather than on order: a single bound, a fraction, a string. Only a failure
  // carrying a string is required, so the wording of the message stays free.
  for (const Json& range : {Json::array({5}), Json{{"from", 1.5}, {"to", 5}}, Json{{"from", "1"}, {"to", 5}}}) {
    auto r = call("cmd_dayra_list_events", {{"range", range}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.value.is_string()) << r.raw;
  }
}

TEST_F(Listing, BrokenEventsAreSkippedAndDeletedOnesGone) {
  Event good = make("Bon", kMay1, kMay1 + kHour, "FREQ=DAILY;COUNT=2");
  // An empty rule is accepted when stored, yet the event is expected to give no occurrence at all,
  // not even a single one.
  make("Règle vide", kMay1, kMay1 + kHour, "");
  // A list of fractions, stored before the store refused such lists.
  Event bad = make("Fraction", kMay1, kMay1 + kHour, "FREQ=DAILY");
  // Written straight to the table, since the store would refuse the value. SQLite's hex() gives
  // capitals, hence the lower() to match the text form of the id.
  exec("UPDATE dayra_events SET recurrence_exceptions = '[1.5]' WHERE lower(hex(id)) = :id", {{":id", bad.id}});
  EventInput obj = input("Objet", kMay1, kMay1 + kHour);
  obj.recurrence_rule = "FREQ=DAILY";
  // An empty list is a valid value here, so this event is absent from the listing because of its
  // deletion and not because it is broken.
  obj.recurrence_exceptions = "[]";
  Event deleted = make(obj);
  ASSERT_TRUE(delete_event(conn(), deleted.id, EditScope::All));
  auto occ = ok("cmd_dayra_list_events", {{"range", {{"from", kMay1}, {"to", kMay1 + 7 * kDay}}}})["occurrences"];
  EXPECT_EQ(ids(occ), (std::vector<std::string>{good.id + "@" + std::to_string(kMay1),
                                                good.id + "@" + std::to_string(kMay1 + kDay)}));
}

TEST_F(Listing, NeverMatchingRuleAnswersPromptly) {
  // 30 February never comes, so the rule has no occurrence to stop at. Over the 365 days listed,
  // trying each minute would mean 525,600 candidates, and the answer must still be an empty array
  // within two seconds.
  make("Jamais", kMay1, kMay1 + 60'000, "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30");
  const auto t0 = std::chrono::steady_clock::now();
  auto occ = ok("cmd_dayra_list_events", {{"range", {{"from", kMay1}, {"to", kMay1 + 365 * kDay}}}})["occurrences"];
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(occ, Json::array());
}

TEST_F(Listing, PaletteInIdOrder) {
  auto colors = ok("cmd_dayra_list_colors");
  ASSERT_EQ(colors.size(), 8u);
  const std::vector<std::string> names = {"red", "orange", "amber", "green", "teal", "blue", "indigo", "rose"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(colors[i]["id"], i + 1);
    EXPECT_EQ(colors[i]["name"], names[i]);
  }
  // Comparing the whole object also catches a field added to or missing from a colour.
  EXPECT_EQ(
      colors[0],
      (Json{{"id", 1}, {"name", "red"}, {"hex_clair", "#dc2626"}, {"hex_sombre", "#ef4444"}, {"hex_nuit", "#f87171"}}));
}

using Search = CalendarTest;

std::set<std::string> titles(const Json& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h["event"]["title"].get<std::string>());
  return out;
}

TEST_F(Search, WordsFoldedPrefixedAndAllRequired) {
  make("Réunion d'équipe", 0, 1);
  EventInput in = input("Déjeuner", 0, 1);
  // "reunion" matches this event through its location and "marketing" through its description, so
  // the query with both words shows that they may come from different fields of one event.
  in.location = "Salle Réunion";
  in.description = "avec l'équipe marketing";
  make(in);
  make("Cours de piano", 0, 1);
  using T = std::set<std::string>;
  struct Case {
    const char* query;
    T found;
  };
  // Search operators in a query count as plain text. "cours:piano" is two words, both present,
  // whereas "title:piano" and "piano NEAR cours" each ask for a word that no event holds. Queries
  // without any word give an empty list, not an error.
  const std::vector<Case> cases = {
      {"reunion", {"Réunion d'équipe", "Déjeuner"}},
      {"réu", {"Réunion d'équipe", "Déjeuner"}},
      {"REUNION equipe", {"Réunion d'équipe", "Déjeuner"}},
      {"reunion marketing", {"Déjeuner"}},
      {"piano reunion", {}},
      {"\"piano", {"Cours de piano"}},
      {"cours:piano", {"Cours de piano"}},
      {"(piano", {"Cours de piano"}},
      {"piano NEAR cours", {}},
      {"pia*", {"Cours de piano"}},
      {"title:piano", {}},
      {"", {}},
      {"   ", {}},
      {"\"():*", {}},
  };
  for (const auto& c : cases) {
    auto hits = ok("cmd_dayra_search", {{"query", c.query}});
    ASSERT_TRUE(hits.is_array()) << c.query << hits.dump();
    EXPECT_EQ(titles(hits), c.found) << c.query;
  }
  auto hit = ok("cmd_dayra_search", {{"query", "piano"}})[0];
  EXPECT_TRUE(hit["rank"].is_number());
  EXPECT_EQ(hit.size(), 2u);
}

// The full-text table is the outer loop of the search: the match runs once, not once per event.
TEST_F(Search, TheMatchRunsOnce) {
  make("Piano du jeudi", 0, 1);
  // Set up after the event is stored and before the search, so that the search's own statement is
  // logged.
  vx::test::StatementLog log(conn().connection());
  ASSERT_TRUE(search_events(conn(), "piano"));
  const auto statements = log.containing("MATCH");
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(vx::test::full_text_rescans(conn().connection(), statements[0]), "");
}

TEST_F(Search, OnlyLiveEventsOfTheTenant) {
  Event gone = make("Rare effacé", 0, 1);
  make("Rare vivant", 0, 1);
  ASSERT_TRUE(delete_event(conn(), gone.id, EditScope::All));

  // Another tenant of the same database, through its own tenant-scoped connection.
  TenantId other{};
  fill_random(std::span<std::uint8_t>(other.data(), other.size()));
  // The same pool serves both tenants, so only the tenant id keeps their events apart. The checks
  // below go both ways.
  TenantContext ctx{db().pool(), other};
  auto other_conn = ctx.conn();
  ASSERT_TRUE(other_conn);
  ASSERT_TRUE(create_event(*other_conn, input("Rare étranger", 0, 1)));
  EXPECT_EQ(titles(ok("cmd_dayra_search", {{"query", "rare"}})), (std::set<std::string>{"Rare vivant"}));
  auto theirs = search_events(*other_conn, "rare");
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->size(), 1u);
  EXPECT_EQ((*theirs)[0].event.title, "Rare étranger");
  // Nor does the other tenant's event list here.
  EXPECT_EQ(ok("cmd_dayra_list_events", {{"range", {{"from", 0}, {"to", 10}}}})["occurrences"].size(), 1u);
}

TEST_F(Search, SixtyMatchesGiveTheBestFifty) {
  // More occurrences of the word in a shorter text rank better: "mot mot ... mot" with i repeats.
  for (int i = 1; i <= 60; ++i) {
    std::string title = "Événement " + std::to_string(i);
    EventInput in = input(title, 0, 1);
    std::string d;
    // Event i repeats the word i times, from once to sixty times, which spreads the scores.
    for (int k = 0; k < i; ++k) d += "cible ";
    in.description = d;
    make(in);
  }
  // Deleted matches never take a place among the fifty.
  for (int i = 0; i < 10; ++i) {
    EventInput in = input("Effacé", 0, 1);
    in.description = std::string(200, ' ') + "cible cible cible cible cible cible cible cible cible cible";
    Event e = make(in);
    ASSERT_TRUE(delete_event(conn(), e.id, EditScope::All));
  }
  auto hits = ok("cmd_dayra_search", {{"query", "cible"}});
  ASSERT_EQ(hits.size(), 50u);
  // SQLite's bm25() gives lower numbers to better matches, so ranks must not decrease down the
  // list. The starting value lies below any real score.
  double previous = -1e300;
  for (const auto& h : hits) {
    EXPECT_GE(h["rank"].get<double>(), previous);
    previous = h["rank"].get<double>();
    EXPECT_NE(h["event"]["title"], "Effacé");
  }
  // The ten left out are the ten worst scores.
  auto all = conn().query_all(
      "SELECT bm25(dayra_events_fts) FROM dayra_events_fts JOIN dayra_events me ON me.rowid = dayra_events_fts.rowid "
      "WHERE dayra_events_fts MATCH '\"cible\"*' AND me.deleted_at IS NULL ORDER BY 1",
      {}, [](const db::Row& r) { return r.real(0); });
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 60u);
  // Both lists run from best to worst, so index 49 is the fiftieth best score in each. Equality
  // there means that the ten scores left out are those at 50 to 59.
  EXPECT_DOUBLE_EQ(hits[49]["rank"].get<double>(), (*all)[49]);
}

}  // namespace
}  // namespace vx::dayra::test
