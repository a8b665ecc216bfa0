#include "db/migrations.hpp"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"

namespace vx {

namespace {

constexpr std::string_view kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version ("
    "version INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "applied_at INTEGER NOT NULL);";

// Debug-style quoting of a table name in the violation list.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::map<std::int64_t, MigrationStep>& steps() {
  static std::map<std::int64_t, MigrationStep> registered;
  return registered;
}

// Every foreign-key violation of the database, as "[(\"child\", rowid, \"parent\", fkid), ...]";
// an empty text when there is none.
Expected<std::string, AppError> foreign_key_violations(db::Connection& conn) {
  std::vector<std::string> rows;
  VX_CHECK(conn.query("PRAGMA foreign_key_check", {}, [&](const db::Row& r) {
    // A value that cannot be read as its kind counts as an empty name or 0.
    auto name = [&](int i) { return r.column_type(i) == SQLITE_TEXT ? r.text_view(i) : std::string_view(); };
    auto number = [&](int i) { return r.column_type(i) == SQLITE_INTEGER ? r.int64(i) : 0; };
    rows.push_back(fmt::format("({}, {}, {}, {})", quoted(name(0)), number(1), quoted(name(2)), number(3)));
  }));
  if (rows.empty()) return std::string();
  return fmt::format("[{}]", fmt::join(rows, ", "));
}

// Steps 3 to 7 of one migration; foreign keys are already off.
Expected<void, AppError> apply_one(db::Connection& conn, const Migration& m) {
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return r;
  auto body = [&]() -> Expected<void, AppError> {
    if (auto r = conn.execute_batch(m.sql); !r) return r;
    if (MigrationStep step = migration_step(m.version)) VX_CHECK(step(conn));
    VX_CHECK(conn.execute("INSERT INTO schema_version (version, name, applied_at) VALUES (?1, ?2, ?3)",
                          {{"?1", m.version}, {"?2", std::string(m.name)}, {"?3", now_epoch_ms()}}));
    return conn.execute_batch("COMMIT");
  }();
  if (!body) {
    // The migration's own error is the one returned; a ROLLBACK failing as well adds nothing the
    // caller could act on.
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return body;
  }
  VX_TRY(auto violations, foreign_key_violations(conn));
  if (!violations.empty())
    return std::unexpected(
        AppError::db(fmt::format("FK violations after migration {} ({}): {}", m.version, m.name, violations)));
  return {};
}

}  // namespace

MigrationStepRegistrar::MigrationStepRegistrar(std::int64_t version, MigrationStep step) { steps()[version] = step; }

MigrationStep migration_step(std::int64_t version) {
  auto it = steps().find(version);
  return it == steps().end() ? nullptr : it->second;
}

Expected<std::int64_t, AppError> max_schema_version(db::Connection& conn) {
  VX_TRY(auto v, conn.query_one("SELECT MAX(version) FROM schema_version", {},
                                [](const db::Row& r) { return r.try_opt_int64(0); }));
  if (!v || !*v) return 0;
  return **v;
}

Expected<void, AppError> run_migrations(db::Connection& conn, std::span<const Migration> list, std::int64_t up_to) {
  if (auto r = conn.execute_batch(kCreateVersionTable); !r) return r;
  VX_TRY(auto current, max_schema_version(conn));

  for (const Migration& m : list) {
    if (m.version <= current || m.version > up_to) continue;
    spdlog::info("Applying migration {:03} ({})", m.version, m.name);
    // SQLite ignores this pragma inside a transaction, so it is switched outside: table
    // rebuilds must not cascade, and the check after the commit proves the result.
    if (auto r = conn.execute_batch("PRAGMA foreign_keys = OFF;"); !r) return r;
    auto outcome = apply_one(conn, m);
    auto on = conn.execute_batch("PRAGMA foreign_keys = ON;");
    if (!on) return on;
    if (!outcome) return outcome;
  }
  return {};
}

Expected<void, AppError> run_migrations_up_to(db::Connection& conn) { return run_migrations(conn, migrations()); }

}  // namespace vx
