/*
 * Counts and lists the live actions anchored to a source, given as ids or as canonical paths of
 * the file index. Both counts take the same path: each distinct key gets a zero, the keys go to
 * SQLite as one JSON array, and the grouped rows overwrite the zeros that have a match. The
 * listing reads whole actions through the shared row shape instead. No parameter list here carries
 * :thex, which is left to the tenant-scoped connection.
 */
#include "plan_action/store/by_source.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action {

namespace {

// COUNT(*) counts anchor rows, and both the anchor and its action must be undeleted. The ids
// travel as one JSON array, so the statement text stays the same for any number of keys.
constexpr std::string_view kCountByIds =
    "SELECT s.source_id, COUNT(*) AS cnt FROM action_sources s JOIN actions a ON a.id = s.action_id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND s.deleted_at IS NULL AND s.source_type = :stype "
    "AND s.source_id IN (SELECT value FROM json_each(:sids_json)) GROUP BY s.source_id";
// Anchors hold the index id as lowercase hex text, so the index's id and tenant go through
// lower(hex()) before they are compared. Grouping by path adds up the anchors of all active index
// rows that share that path.
constexpr std::string_view kCountByFilePaths =
    "SELECT m.canonical_path, COUNT(*) AS cnt FROM action_sources s JOIN actions a ON a.id = s.action_id "
    "JOIN filra_files m ON lower(hex(m.id)) = s.source_id AND m.state = 'active' "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND s.deleted_at IS NULL "
    "AND lower(hex(m.tenant_id)) = :thex AND s.source_type = :stype "
    "AND m.canonical_path IN (SELECT value FROM json_each(:paths_json)) GROUP BY m.canonical_path";
constexpr std::string_view kCountByFolderPaths =
    "SELECT m.canonical_path, COUNT(*) AS cnt FROM action_sources s JOIN actions a ON a.id = s.action_id "
    "JOIN filra_folders m ON lower(hex(m.id)) = s.source_id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND s.deleted_at IS NULL "
    "AND lower(hex(m.tenant_id)) = :thex AND s.source_type = :stype "
    "AND m.canonical_path IN (SELECT value FROM json_each(:paths_json)) GROUP BY m.canonical_path";
// Every column an action is read with, its repetition and reminder included.
const std::string kBySource = fmt::format(
    "SELECT {} FROM actions a JOIN action_sources s ON s.action_id = a.id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND s.deleted_at IS NULL AND s.source_type = :st "
    "AND s.source_id = :sid ORDER BY a.updated_at DESC, a.id ASC",
    kActionRow.list("a"));

// The map of zeros over the distinct keys, and those keys as one JSON array.
std::pair<CountMap, std::string> zeros(const std::vector<std::string>& keys) {
  CountMap out;
  Json list = Json::array();
  for (const auto& k : keys) {
    // Only the first sight of a key enters the array: {"a", "b", "a"} gives two zeros and
    // ["a","b"].
    if (out.emplace(k, 0).second) list.push_back(k);
  }
  return {std::move(out), write_json(list)};
}

// Expects a statement returning (key, count) and a map already seeded by zeros(). GROUP BY yields
// no row for a key without matches, so its zero stays.
Result<void> fill_counts(TenantScopedConn& conn, std::string_view sql, const db::Params& params, CountMap& out) {
  return from_app<ActionError>(conn.query(sql, params, [&](const db::Row& r) -> Expected<void, AppError> {
    VX_TRY(std::string key, r.try_text(0));
    VX_TRY(std::int64_t n, r.try_int64(1));
    out[key] = static_cast<std::uint64_t>(n);
    return {};
  }));
}

Result<void> check_type(std::string_view source_type) {
  if (source_type.empty()) return std::unexpected(ActionError::invalid_input("source_type must not be empty"));
  return {};
}

}  // namespace

Result<CountMap> count_by_sources(TenantScopedConn& conn, std::string_view source_type,
                                  const std::vector<std::string>& source_ids) {
  // Tested before the type, so an empty list succeeds even with an empty source_type.
  if (source_ids.empty()) return CountMap{};
  VX_CHECK(check_type(source_type));
  auto [out, ids_json] = zeros(source_ids);
  VX_CHECK(fill_counts(conn, kCountByIds, {{":stype", source_type}, {":sids_json", ids_json}}, out));
  return out;
}

Result<CountMap> count_by_source_paths(TenantScopedConn& conn, std::string_view source_type,
                                       const std::vector<std::string>& canonical_paths) {
  if (canonical_paths.empty()) return CountMap{};
  VX_CHECK(check_type(source_type));
  auto [out, paths_json] = zeros(canonical_paths);
  std::string_view sql;
  // The type picks which index table is joined, and the statement still filters anchors by that
  // same type.
  if (source_type == "filra_file") sql = kCountByFilePaths;
  else if (source_type == "filra_folder") sql = kCountByFolderPaths;
  else return out;
  VX_CHECK(fill_counts(conn, sql, {{":stype", source_type}, {":paths_json", paths_json}}, out));
  return out;
}

Result<std::vector<Action>> list_actions_by_source(TenantScopedConn& conn, std::string_view source_type,
                                                   std::string_view source_id) {
  if (source_type.empty() || source_id.empty()) {
    return std::unexpected(ActionError::invalid_input("source_type and source_id must not be empty"));
  }
  return from_app<ActionError>(conn.query_all(kBySource, {{":st", source_type}, {":sid", source_id}}, action_from_row));
}

}  // namespace vx::plan_action
