/*
 * Turns a tenant's preferences into rows of JSON text and back. The getters fetch a text through
 * read_setting, answer with a default when no row exists and hand a stored text to parse_setting;
 * the setters end in write_setting. Nothing is cached, so each getter queries the database again.
 * The :tenant parameter is not bound here but left to the tenant connection.
 */
#include "filra/store/settings.hpp"

#include <algorithm>
#include <array>

#include "base/clock.hpp"

namespace vx::filra {
namespace {

constexpr std::string_view kRead = "SELECT value_json FROM filra_settings WHERE tenant_id = :tenant AND key = :key";
// A second write of a key replaces its text and time instead of failing; ON CONFLICT needs a
// unique index over tenant_id and key.
constexpr std::string_view kWrite =
    "INSERT INTO filra_settings (tenant_id, key, value_json, updated_at) VALUES (:tenant, :key, :json, :now) "
    "ON CONFLICT(tenant_id, key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";

constexpr std::array<std::string_view, 9> kColumns = {"name",    "path",        "modified",  "size",       "type",
                                                      "created", "last_opened", "extension", "hash_blake3"};
const std::vector<std::string> kDefaultColumns = {"name", "path", "modified", "size", "type"};

}  // namespace

Result<std::optional<std::string>> read_setting(TenantScopedConn& conn, std::string_view key) {
  return from_app<FilraError>(conn.query_one(kRead, {{":key", key}}, [](const db::Row& r) { return r.try_text(0); }));
}

Result<void> write_setting(TenantScopedConn& conn, std::string_view key, std::string_view json) {
  const auto now = now_epoch_ms();
  VX_CHECK(from_app<FilraError>(conn.execute(kWrite, {{":key", key}, {":json", json}, {":now", now}})));
  return {};
}

Result<void> set_bool_setting(TenantScopedConn& conn, std::string_view key, bool value) {
  return write_setting(conn, key, value ? "true" : "false");
}

// No stored flag and a stored false both count as a first launch. An unreadable text is an error,
// not a first launch.
Result<bool> is_first_launch(TenantScopedConn& conn) {
  VX_TRY(auto stored, read_setting(conn, kFirstLaunchCompleted));
  if (!stored) return true;
  VX_TRY(bool completed, parse_setting<bool>(*stored));
  return !completed;
}

Result<void> complete_first_launch(TenantScopedConn& conn, bool lru_auto_indexing) {
  VX_CHECK(set_bool_setting(conn, kFirstLaunchCompleted, true));
  return set_bool_setting(conn, kLruAutoIndexing, lru_auto_indexing);
}

Result<std::vector<std::string>> get_flat_view_columns(TenantScopedConn& conn) {
  VX_TRY(auto stored, read_setting(conn, kFlatViewColumns));
  if (!stored) return kDefaultColumns;
  return parse_setting<std::vector<std::string>>(*stored);
}

// Checks the whole list before the one write, so a refused list leaves the stored one as it was.
// The given order is kept. With {"name", "size"} the loop passes both, then the missing path
// refuses the list.
Result<void> set_flat_view_columns(TenantScopedConn& conn, const std::vector<std::string>& columns) {
  if (columns.empty()) return fail(Kind::InvalidInput, "columns list cannot be empty");
  // Views into `columns`, which outlives them. Unknown and repeated names return early, so this
  // never outgrows kColumns and the linear searches stay short.
  std::vector<std::string_view> seen;
  for (const auto& c : columns) {
    if (std::find(kColumns.begin(), kColumns.end(), c) == kColumns.end()) {
      return fail(Kind::InvalidInput, "unknown column: " + c);
    }
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) {
      return fail(Kind::InvalidInput, "duplicate column: " + c);
    }
    seen.push_back(c);
  }
  auto has = [&](std::string_view c) { return std::find(seen.begin(), seen.end(), c) != seen.end(); };
  if (!has("name") || !has("path")) return fail(Kind::InvalidInput, "name and path are required columns");
  Json list = Json::array();
  for (const auto& c : columns) list.push_back(c);
  return write_setting(conn, kFlatViewColumns, write_json(list));
}

Result<ExcludedPatterns> read_excluded_patterns(TenantScopedConn& conn) {
  VX_TRY(auto stored, read_setting(conn, kExcludedPatterns));
  if (!stored) return ExcludedPatterns{};
  return parse_setting<ExcludedPatterns>(*stored);
}

}  // namespace vx::filra
