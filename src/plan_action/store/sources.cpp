/*
 * Stores and reads the anchors that tie actions to artefacts, one row per action, type and id.
 * Single-action calls first pass require_action, because their statements filter by action id and
 * carry no tenant condition. Writers then stamp the row with the connection's device id, and
 * removing or flagging takes zero changed rows to mean that no live anchor exists. Reads share one
 * column shape; the lookup for many actions skips require_action and applies the tenant filter
 * itself through a join.
 */
#include "plan_action/store/sources.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/row_shape.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action {

namespace {

// Matches deleted rows only, so a live anchor stays untouched. Label, link, primary flag and
// source_removed_at all come from the new call: an old removal flag survives only if the caller
// passes it again.
constexpr std::string_view kRevive =
    "UPDATE action_sources SET deleted_at = NULL, source_label = :label, source_deep_link = :link, "
    "source_removed_at = :removed, is_primary = :primary, device_id = :dev "
    "WHERE action_id = :aid AND source_type = :stype AND source_id = :sid AND deleted_at IS NOT NULL";
constexpr std::string_view kInsert =
    "INSERT INTO action_sources (action_id, source_type, source_id, source_label, source_deep_link, "
    "source_removed_at, is_primary, created_at, device_id) "
    "VALUES (:aid, :stype, :sid, :label, :link, :removed, :primary, :created, :dev)";
constexpr std::string_view kRemove =
    "UPDATE action_sources SET deleted_at = :now, device_id = :dev "
    "WHERE action_id = :aid AND source_type = :stype AND source_id = :sid AND deleted_at IS NULL";
constexpr std::string_view kMarkRemoved =
    "UPDATE action_sources SET source_removed_at = :now, device_id = :dev "
    "WHERE action_id = :aid AND source_type = :stype AND source_id = :sid AND deleted_at IS NULL";
// Gives both the column list of the two SELECTs and the reader of their rows, so the two stay in
// step. It has to stand above kForAction and kForActions, which call list() while the globals are
// initialised in order of definition.
const auto kSourceRow = db::row_shape<ActionSource>(
    db::col("action_id", &ActionSource::action_id), db::col("source_type", &ActionSource::source_type),
    db::col("source_id", &ActionSource::source_id), db::col("source_label", &ActionSource::source_label),
    db::col("source_deep_link", &ActionSource::source_deep_link),
    db::col("source_removed_at", &ActionSource::source_removed_at), db::col("is_primary", &ActionSource::is_primary),
    db::col("created_at", &ActionSource::created_at));
const std::string kForAction =
    fmt::format("SELECT {} FROM action_sources WHERE action_id = :aid AND deleted_at IS NULL ORDER BY created_at ASC",
                kSourceRow.list());
// The ids travel as one JSON array in a single parameter, so the text is the same for 1 id or
// 1000. Within an action the oldest anchor comes first.
const std::string kForActions = fmt::format(
    "SELECT {} FROM action_sources s JOIN actions a ON a.id = s.action_id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND s.deleted_at IS NULL "
    "AND s.action_id IN (SELECT value FROM json_each(:aids_json)) ORDER BY s.action_id, s.created_at ASC",
    kSourceRow.list("s"));

ActionError source_absent(std::string_view action_id, std::string_view type, std::string_view id) {
  return ActionError::not_found(fmt::format("source ({},{}) on action {}", type, id, action_id));
}

}  // namespace

Expected<ActionSource, AppError> source_from_row(const db::Row& row) { return kSourceRow.read(row); }

Result<void> add_source(TenantScopedConn& conn, const ActionSource& source) {
  // Sizes are bytes: 500 pass and 501 are refused, and a letter such as é takes two in UTF-8.
  if (source.source_label.size() > kMaxSourceLabelBytes) {
    return std::unexpected(
        ActionError::invalid_input(fmt::format("source_label too long (max {})", kMaxSourceLabelBytes)));
  }
  if (source.source_deep_link.size() > kMaxSourceDeepLinkBytes) {
    return std::unexpected(
        ActionError::invalid_input(fmt::format("source_deep_link too long (max {})", kMaxSourceDeepLinkBytes)));
  }
  if (source.source_type.empty() || source.source_id.empty()) {
    return std::unexpected(ActionError::invalid_input("source_type and source_id must not be empty"));
  }
  VX_CHECK(require_action(conn, source.action_id));
  const std::int64_t created = source.created_at == 0 ? now_epoch_ms() : source.created_at;
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));

  db::Params params{{":aid", source.action_id},
                    {":stype", source.source_type},
                    {":sid", source.source_id},
                    {":label", source.source_label},
                    {":link", source.source_deep_link},
                    {":removed", source.source_removed_at},
                    {":primary", source.is_primary ? 1 : 0},
                    {":dev", dev}};
  // A count of 0 means either no row or a live one. The insert tells them apart: it succeeds for
  // the first and fails on the key for the second.
  VX_TRY(std::uint64_t revived, from_app<ActionError>(conn.execute(kRevive, params)));
  if (revived > 0) return {};
  // Added only now, since kRevive has no :created and leaves the stored time alone.
  params.emplace_back(":created", created);
  VX_CHECK(from_app<ActionError>(conn.execute(kInsert, params)));
  return {};
}

Result<void> remove_source(TenantScopedConn& conn, std::string_view action_id, std::string_view type,
                           std::string_view id) {
  VX_CHECK(require_action(conn, action_id));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         from_app<ActionError>(conn.execute(
             kRemove, {{":now", now}, {":dev", dev}, {":aid", action_id}, {":stype", type}, {":sid", id}})));
  // Also the answer to a second removal: the first one set deleted_at, so the row no longer
  // matches.
  if (changed == 0) return std::unexpected(source_absent(action_id, type, id));
  return {};
}

Result<void> mark_source_removed(TenantScopedConn& conn, std::string_view action_id, std::string_view type,
                                 std::string_view id, std::int64_t now) {
  VX_CHECK(require_action(conn, action_id));
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         from_app<ActionError>(conn.execute(
             kMarkRemoved, {{":now", now}, {":dev", dev}, {":aid", action_id}, {":stype", type}, {":sid", id}})));
  // An anchor already flagged still matches, so flagging it again succeeds and replaces the
  // earlier time.
  if (changed == 0) return std::unexpected(source_absent(action_id, type, id));
  return {};
}

Result<std::vector<ActionSource>> list_sources_for_action(TenantScopedConn& conn, std::string_view action_id) {
  VX_CHECK(require_action(conn, action_id));
  return from_app<ActionError>(conn.query_all(kForAction, {{":aid", action_id}}, source_from_row));
}

Result<std::map<std::string, std::vector<ActionSource>>> list_sources_for_actions(
    TenantScopedConn& conn, const std::vector<std::string>& action_ids) {
  std::map<std::string, std::vector<ActionSource>> out;
  if (action_ids.empty()) return out;
  Json ids = Json::array();
  for (const auto& id : action_ids) {
    // Asking for a, b, a makes two empty lists and the array [a, b]: a repeated id is not inserted
    // again. Ids without rows keep their empty list.
    if (out.emplace(id, std::vector<ActionSource>{}).second) ids.push_back(id);
  }
  VX_CHECK(from_app<ActionError>(
      conn.query(kForActions, {{":aids_json", write_json(ids)}}, [&](const db::Row& r) -> Expected<void, AppError> {
        VX_TRY(ActionSource s, source_from_row(r));
        out[s.action_id].push_back(std::move(s));
        return {};
      })));
  return out;
}

}  // namespace vx::plan_action
