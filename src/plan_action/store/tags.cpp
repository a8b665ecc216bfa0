/*
 * Adds, removes and lists the tags of actions, marking removed rows with a time instead of
 * deleting them. Calls about one action go through require_action first, since their statements
 * have no tenant condition; the list of all tags joins the actions table for that. Adding tries to
 * revive a removed row before it inserts a new one.
 */
#include "plan_action/store/tags.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action {

namespace {

constexpr std::string_view kRevive =
    "UPDATE action_tags SET deleted_at = NULL WHERE action_id = ?1 AND tag = ?2 AND deleted_at IS NOT NULL";
// A conflicting row is skipped without an error and add_tag ignores the count, so adding a tag
// that is already live succeeds and changes nothing.
constexpr std::string_view kInsert = "INSERT OR IGNORE INTO action_tags (action_id, tag) VALUES (?1, ?2)";
constexpr std::string_view kRemove =
    "UPDATE action_tags SET deleted_at = ?1 WHERE action_id = ?2 AND tag = ?3 AND deleted_at IS NULL";
constexpr std::string_view kForAction =
    "SELECT tag FROM action_tags WHERE action_id = ?1 AND deleted_at IS NULL ORDER BY tag ASC";
constexpr std::string_view kAll =
    "SELECT DISTINCT t.tag FROM action_tags t JOIN actions a ON a.id = t.action_id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY t.tag ASC";

Expected<std::string, AppError> tag_row(const db::Row& r) { return r.try_text(0); }

}  // namespace

Result<void> add_tag(TenantScopedConn& conn, std::string_view action_id, std::string_view raw) {
  const std::string_view tag = vx::trim_white_space(raw);
  if (tag.empty()) return std::unexpected(ActionError::invalid_input("tag must not be empty"));
  // Measured after trimming: 100 bytes with a space at each end still pass.
  if (tag.size() > kMaxTagBytes) {
    return std::unexpected(ActionError::invalid_input(fmt::format("tag too long (max {})", kMaxTagBytes)));
  }
  VX_CHECK(require_action(conn, action_id));
  // One list serves both statements because they number action and tag alike; kRemove differs,
  // with the time as ?1.
  const db::Params params{{"?1", action_id}, {"?2", tag}};
  VX_TRY(std::uint64_t revived, from_app<ActionError>(conn.execute(kRevive, params)));
  if (revived > 0) return {};
  VX_CHECK(from_app<ActionError>(conn.execute(kInsert, params)));
  return {};
}

Result<void> remove_tag(TenantScopedConn& conn, std::string_view action_id, std::string_view tag) {
  VX_CHECK(require_action(conn, action_id));
  VX_TRY(std::uint64_t changed,
         from_app<ActionError>(conn.execute(kRemove, {{"?1", now_epoch_ms()}, {"?2", action_id}, {"?3", tag}})));
  // A tag added as " home " is stored as "home", so removing " home " changes no row and ends
  // here.
  if (changed == 0) return std::unexpected(ActionError::not_found(fmt::format("tag {} on action {}", tag, action_id)));
  return {};
}

Result<std::vector<std::string>> list_tags_for_action(TenantScopedConn& conn, std::string_view action_id) {
  VX_CHECK(require_action(conn, action_id));
  return from_app<ActionError>(conn.query_all(kForAction, {{"?1", action_id}}, tag_row));
}

Result<std::vector<std::string>> list_all_tags(TenantScopedConn& conn) {
  return from_app<ActionError>(conn.query_all(kAll, {}, tag_row));
}

}  // namespace vx::plan_action
