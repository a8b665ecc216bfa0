// A statement of the store lives next to the operation that runs it, in the store kit (src/db/) or
// in a module's store folder (src/<m>/store/), so the rest of a module calls named operations and
// never holds SQL. The scan reads the string literals of src/ (adjacent ones joined): a literal that
// starts with a statement's first word followed by more text, or that is a whole COMMIT, ROLLBACK
// or VACUUM, is a statement. A lone word is not one ("DELETE" is also an HTTP method, "BEGIN" an
// iCalendar line, "REPLACE" a formula function), nor is a word glued to what follows
// ("BEGIN:VCALENDAR").
//
// The one exception: the dashboards' engine. Its statements run in DuckDB over the user's data
// files, in the engine's own process (src/bi/engine/, src/bi/sql/ for what it admits and probes,
// src/bi/sources/ for the files it registers); they never reach the store.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/source_text.hpp"

namespace {

constexpr std::array<std::string_view, 14> kFirstWords = {"SELECT",  "INSERT", "UPDATE",    "DELETE", "WITH",
                                                          "REPLACE", "CREATE", "DROP",      "ALTER",  "PRAGMA",
                                                          "VACUUM",  "BEGIN",  "SAVEPOINT", "RELEASE"};
constexpr std::array<std::string_view, 3> kWholeStatements = {"COMMIT", "ROLLBACK", "VACUUM"};

constexpr std::array<std::string_view, 3> kEngine = {"src/bi/engine/", "src/bi/sql/", "src/bi/sources/"};

bool is_statement(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  text.remove_prefix(at);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  for (std::string_view whole : kWholeStatements)
    if (text == whole) return true;
  for (std::string_view word : kFirstWords) {
    if (!text.starts_with(word) || text.size() <= word.size()) continue;
    if (std::isspace(static_cast<unsigned char>(text[word.size()]))) return true;
  }
  return false;
}

// Whether a source at `path` ("src/<room>/...") may hold statements.
bool may_hold_sql(std::string_view path) {
  if (path.starts_with("src/db/")) return true;
  for (std::string_view engine : kEngine)
    if (path.starts_with(engine)) return true;
  // src/<m>/store/...
  constexpr std::string_view kSrc = "src/";
  if (!path.starts_with(kSrc)) return false;
  const std::size_t room_end = path.find('/', kSrc.size());
  return room_end != std::string_view::npos && path.substr(room_end + 1).starts_with("store/");
}

// "line: the statement's start" for every statement held where statements may not live.
std::vector<std::string> misplaced(std::string_view path, std::string_view source) {
  std::vector<std::string> out;
  if (may_hold_sql(path)) return out;
  for (const auto& lit : vx::testing::string_literals(source))
    if (is_statement(lit.text)) out.push_back(std::to_string(lit.line) + ": " + lit.text.substr(0, 24));
  return out;
}

struct Case {
  const char* what;
  const char* path;
  const char* source;
  std::vector<std::string> found;
};

TEST(SqlPlaceScan, FindsStatementsOutsideTheStores) {
  const char* query = R"x(constexpr auto k = "SELECT id FROM t WHERE tenant_id = :tenant";)x";
  const std::vector<Case> cases = {
      {"in an operations file", "src/postel/accounts/accounts.cpp", query, {"1: SELECT id FROM t WHERE t"}},
      {"in a module's store", "src/postel/store/accounts.cpp", query, {}},
      {"in a store's inner folder", "src/celva/store/cells/rows.cpp", query, {}},
      {"in the store kit", "src/db/maintenance.cpp", R"x(auto k = "PRAGMA wal_checkpoint(TRUNCATE)";)x", {}},
      {"a folder named like a store", "src/postel/restore/x.cpp", query, {"1: SELECT id FROM t WHERE t"}},
      {"in the dashboards' engine", "src/bi/engine/worker.cpp", R"x(auto k = "CREATE VIEW v AS SELECT 1";)x", {}},
      {"in the dashboards outside the engine", "src/bi/commands/commands.cpp", query, {"1: SELECT id FROM t WHERE t"}},
      {"formatted",
       "src/mcp/address.cpp",
       R"x(auto k = fmt::format("UPDATE {} SET port = :port", table);)x",
       {"1: UPDATE {} SET port = :po"}},
      {"over adjacent literals",
       "src/dayra/reminders/reminders.cpp",
       "auto k =\n    \"DELETE FROM dayra_reminder_fires \"\n    \"WHERE tenant_id = :thex\";",
       {"2: DELETE FROM dayra_remind"}},
      {"raw, with a leading line break",
       "src/app/x.cpp",
       "auto k = R\"sql(\n  INSERT INTO t VALUES (1))sql\";",
       {"1: \n  INSERT INTO t VALUES "}},
      {"a whole transaction word", "src/auth/backup/x.cpp", R"x(conn.execute_batch("ROLLBACK");)x", {"1: ROLLBACK"}},
      {"a write lock", "src/auth/backup/x.cpp", R"x(conn.execute_batch("BEGIN IMMEDIATE");)x", {"1: BEGIN IMMEDIATE"}},
      {"words that are not statements",
       "src/dav/webdav.cpp",
       R"x(send("DELETE"); line("BEGIN:VCALENDAR"); prop("BEGIN"); fn("REPLACE"); say("Selection vide");)x",
       {}},
      {"a comment", "src/app/x.cpp", "// SELECT id FROM t\nint x = 1;", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(misplaced(c.path, c.source), c.found) << c.what;
}

TEST(SqlPlaceScan, EveryStatementOfTheSourcesLivesInAStore) {
  std::size_t files = 0, statements = 0;
  std::vector<std::string> found;
  for (const auto& [where, text] : vx::testing::sources_under("src")) {
    ++files;
    for (const auto& lit : vx::testing::string_literals(text))
      if (is_statement(lit.text)) ++statements;
    for (const auto& f : misplaced(where, text)) found.push_back(where + ":" + f);
  }
  // The walk really read the sources: hundreds of files, and hundreds of statements in them.
  EXPECT_GT(files, 300u);
  EXPECT_GT(statements, 400u);
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "SQL outside src/db/ and src/<m>/store/ (move it into the module's store):" << list;
}

}  // namespace
