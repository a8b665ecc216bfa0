// bounded_snippet() against FTS5's own snippet(): the same text while a column holds few hits,
// and a quick answer from its first hits when it holds a great many.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/fts_snippet.hpp"
#include "db/sqlite.hpp"
#include "db_test_util.hpp"

namespace vx {
namespace {

db::Connection table_of(const std::vector<std::string>& texts) {
  auto c = test::memory_db();
  EXPECT_TRUE(db::register_bounded_snippet(c));
  EXPECT_TRUE(
      c.execute_batch("CREATE VIRTUAL TABLE t USING fts5(name, body, tokenize = 'unicode61 remove_diacritics 2')"));
  for (const auto& text : texts)
    EXPECT_TRUE(c.execute("INSERT INTO t (name, body) VALUES ('nom', :b)", {{":b", text}}));
  return c;
}

// Each matching row's text by one function, in rowid order.
std::vector<std::optional<std::string>> snippets(db::Connection& c, const std::string& function,
                                                 const std::string& match, int tokens) {
  const std::string sql = "SELECT " + function + "(t, 1, '[', ']', '…', :n) FROM t WHERE t MATCH :m ORDER BY rowid";
  auto r = c.query_all(sql, {{":m", match}, {":n", tokens}}, [](const db::Row& row) { return row.opt_text(0); });
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
  return r ? *r : std::vector<std::optional<std::string>>{};
}

std::string repeated(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(BoundedSnippet, GivesSnippetsTextWhileAColumnHoldsFewHits) {
  std::vector<std::string> texts = {
      "La mandragore pousse au jardin.",
      std::string("Une note : la mandragore coûte cher. Elle pousse mal. Le jardin de la mandragore est loin, ") +
          "très loin d'ici, au bout du chemin qui longe la rivière, derrière les saules.",
      "Début. " + repeated("mot", 40) + " mandragore jardin " + repeated("mot", 40) + ". Fin : mandragore.",
      "École, été, où ? L'ÉCOLE ferme ; l'été finit.",
      "jardin " + repeated("x", 30) + " jardin " + repeated("y", 30) + " jardin mandragore",
      "",
      std::string(3, ' ') + "mandragore" + std::string(3, ' '),
      repeated("mandragore jardin", 32),  // 64 hits: every one still read
  };
  auto c = table_of(texts);
  ASSERT_TRUE(c.execute("INSERT INTO t (name, body) VALUES ('mandragore', NULL)"));
  for (const std::string match : {"\"mandragore\"*", "\"jardin\"* \"mandragore\"*", "\"ecole\"* OR \"ete\"*",
                                  "\"mandragore jardin\"", "\"jard\"*", "\"nom\"*"}) {
    for (int tokens : {1, 3, 8, 16, 64}) {
      SCOPED_TRACE(match + " / " + std::to_string(tokens));
      const auto ours = snippets(c, "bounded_snippet", match, tokens);
      EXPECT_FALSE(ours.empty());
      EXPECT_EQ(ours, snippets(c, "snippet", match, tokens));
    }
  }
}

// highlight_text() handed the column's own text gives highlight()'s text, run for run: hits
// merged where they overlap, colocated forms, phrases, a column without a hit, a NULL column.
TEST(HighlightText, GivesHighlightsTextFromTheTextHandedIn) {
  auto c = table_of({"La mandragore pousse au jardin.", "École, été, où ? L'ÉCOLE ferme ; l'été finit.",
                     "jardin mandragore jardin jardin", "  mandragore  ", "", "rien ici",
                     "Rapport final (v2).pdf mandragore-jardin"});
  ASSERT_TRUE(c.execute("INSERT INTO t (name, body) VALUES ('mandragore', NULL)"));
  for (const std::string match :
       {"\"mandragore\"*", "\"jardin\"* \"mandragore\"*", "\"ecole\"* OR \"ete\"*", "\"mandragore jardin\"",
        "\"jardin jardin\" OR \"jardin\"", "\"nom\"*", "\"mand\"*"}) {
    for (const int column : {0, 1}) {
      SCOPED_TRACE(match + " / " + std::to_string(column));
      const std::string col = column == 0 ? "name" : "body";
      const std::string ours =
          "SELECT highlight_text(t, " + std::to_string(column) + ", " + col + ", '[', ']') FROM t WHERE t MATCH :m";
      const std::string theirs =
          "SELECT highlight(t, " + std::to_string(column) + ", '[', ']') FROM t WHERE t MATCH :m";
      auto read = [&](const std::string& sql) {
        auto r =
            c.query_all(sql + " ORDER BY rowid", {{":m", match}}, [](const db::Row& row) { return row.opt_text(0); });
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
        return r ? *r : std::vector<std::optional<std::string>>{};
      };
      const auto mine = read(ours);
      EXPECT_FALSE(mine.empty());
      EXPECT_EQ(mine, read(theirs));
    }
  }
}

// quota_snippet() quotes the first rows of each run of the match as bounded_snippet() does, and
// none after them; a second run of the statement counts afresh.
TEST(QuotaSnippet, QuotesTheFirstRowsOfEachMatchOnly) {
  auto c = table_of({"une mandragore", "la mandragore. Et le jardin.", "rien", "trois mandragores"});
  const auto all = snippets(c, "bounded_snippet", "\"mandragore\"*", 8);
  ASSERT_EQ(all.size(), 3u);
  for (const int quota : {0, 2, 3, 10}) {
    SCOPED_TRACE(quota);
    std::vector<std::optional<std::string>> expected;
    for (std::size_t i = 0; i < all.size(); ++i)
      expected.push_back(i < static_cast<std::size_t>(quota) ? all[i] : std::nullopt);
    for (int run = 0; run < 2; ++run) {
      auto r = c.query_all("SELECT quota_snippet(t, 1, '[', ']', '…', 8, :q) FROM t WHERE t MATCH :m ORDER BY rowid",
                           {{":m", std::string("\"mandragore\"*")}, {":q", quota}},
                           [](const db::Row& row) { return row.opt_text(0); });
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, expected);
    }
  }
}

TEST(BoundedSnippet, AColumnOfAHundredThousandHitsIsQuotedFromItsFirstHits) {
  // snippet() took minutes over this row: every hit scored against every other.
  auto c = table_of({repeated("plainword", 100'000)});
  const auto ours = snippets(c, "bounded_snippet", "\"plainword\"*", 16);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0], repeated("[plainword]", 16) + "…");

  // Past the first hits, a better window is not looked for: the one at the start stands.
  const std::string late = repeated("alpha", db::kSnippetHitsRead) + " " + repeated("z", 40) + " alpha beta";
  auto d = table_of({late});
  EXPECT_EQ(snippets(d, "bounded_snippet", "\"alpha\"* \"beta\"*", 4)[0], "[alpha] [alpha] [alpha] [alpha]…");
  EXPECT_EQ(snippets(d, "snippet", "\"alpha\"* \"beta\"*", 4)[0], "…z z [alpha] [beta]");

  auto bad = c.query_one("SELECT bounded_snippet(t, -1, '[', ']', '…', 4) FROM t WHERE t MATCH 'plainword'", {},
                         [](const db::Row& row) { return row.opt_text(0); });
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no such column"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace vx
