// The two plans of the note search answer the same hits, scores, snippets and order, ties
// included; with another tenant's notes in the database the search still answers the tenant's own
// hits only.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "nuvra/store/notes.hpp"
#include "nuvra/store/search.hpp"
#include "nuvra/store/tags.hpp"
#include "support/db_fixture.hpp"
#include "support/query_plan.hpp"

namespace vx::nuvra {
namespace {

using Seen = std::vector<std::tuple<std::string, std::string, std::string, double>>;

Seen seen(const Result<std::vector<NoteSearchHit>>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  Seen out;
  if (r) {
    for (const auto& h : *r) out.emplace_back(h.id, h.title, h.snippet, h.rank);
  }
  return out;
}

void fill(TenantScopedConn& conn, int copies) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Réunion d'équipe", "ordre du jour budget planning"},
      {"Budget 2027", "budget prévisionnel et dépenses"},
      {"Planning", "planning des congés et réunion"},
      {"École", "rentrée scolaire cahiers budget"},
      {"Recette", "farine œufs lait sucre"},
  };
  for (int c = 0; c < copies; ++c) {
    for (const auto& [title, text] : texts) {
      ASSERT_TRUE(create_note(conn, NoteInput{title, "", text}));
    }
  }
}

TEST(NoteSearchPlans, IndexOnlyAndJoinedAgreeOnATableOfQueries) {
  test::DbFixture db;
  auto conn = db.conn();
  fill(conn, 30);  // many equal scores: the tie order is what this compares
  auto deleted = create_note(conn, NoteInput{"Budget supprimé", "", "budget"});
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(delete_note(conn, deleted->id));

  const std::vector<std::pair<std::string, std::int64_t>> queries = {
      {"budget", 20},     {"bud", 20},       {"réunion", 5}, {"reunion", 100}, {"ecole", 20},
      {"planning r", 20}, {"sucre lait", 3}, {"zzz", 20},    {"b", 100},       {"\"", 20},
  };
  std::vector<Seen> index_only;
  for (const auto& [q, limit] : queries) {
    Seen joined = seen(search_notes(conn, q, limit, SearchPlan::Joined));
    Seen alone = seen(search_notes(conn, q, limit, SearchPlan::IndexOnly));
    EXPECT_EQ(alone, joined) << q;
    EXPECT_EQ(seen(search_notes(conn, q, limit)), alone) << q << ": one tenant, the index-only plan";
    index_only.push_back(alone);
  }
  EXPECT_EQ(index_only[0].size(), 20u);
  for (const auto& hit : index_only[0]) EXPECT_NE(std::get<0>(hit), deleted->id);

  // Another tenant's notes with the same words: the search falls back to the joined plan and finds
  // the same notes of the tenant (the scores move: the index's statistics count every note).
  auto theirs = db.other_conn();
  fill(theirs, 30);
  auto ids_of = [](const Seen& s) {
    std::set<std::string> out;
    for (const auto& h : s) out.insert(std::get<0>(h));
    return out;
  };
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& [q, limit] = queries[i];
    Seen now = seen(search_notes(conn, q, limit));
    EXPECT_EQ(now, seen(search_notes(conn, q, limit, SearchPlan::Joined))) << q;
    if (index_only[i].size() < static_cast<std::size_t>(limit)) {
      EXPECT_EQ(ids_of(now), ids_of(index_only[i])) << q;
    }
  }
}

// Each statement the search runs (both plans, and among tagged notes) matches once, as the outer
// loop, and keeps the index's rank order: the extract is made for the notes returned only.
TEST(NoteSearchPlans, EveryStatementMatchesOnceAndExtractsThePageOnly) {
  test::DbFixture db;
  auto conn = db.conn();
  fill(conn, 2);
  auto tagged = create_note(conn, NoteInput{"Étiquetée", "", "budget du jardin"});
  ASSERT_TRUE(tagged);
  ASSERT_TRUE(add_tag(conn, tagged->id, "jardin"));
  test::StatementLog log(conn.connection());
  ASSERT_TRUE(search_notes(conn, "budget", 10, SearchPlan::Joined));
  ASSERT_TRUE(search_notes(conn, "budget", 10, SearchPlan::IndexOnly));
  ASSERT_TRUE(search_notes(conn, "#jardin budget", 10));
  const auto statements = log.containing("MATCH");
  ASSERT_EQ(statements.size(), 3u);
  for (const auto& sql : statements) {
    EXPECT_EQ(test::full_text_rescans(conn.connection(), sql), "");
    EXPECT_EQ(test::sorts_every_match(conn.connection(), sql), "");
  }
}

}  // namespace
}  // namespace vx::nuvra
