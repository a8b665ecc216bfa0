/*
 * Reads and writes the single project row that can sit beside an action. Both functions first
 * require the action through the tenant's connection, because the project_metadata statements
 * filter by action_id alone and know no tenant.
 */
#include "plan_action/store/project_metadata.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "db/row_shape.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action {

namespace {

// One description gives both the column list of kRead and the decoding of its rows. kUpsert spells
// its columns by hand, so a new field has to be added there and to its parameters too.
const auto kMetadataRow = db::row_shape<ProjectMetadata>(
    db::col("action_id", &ProjectMetadata::action_id), db::col("owner_user_id", &ProjectMetadata::owner_user_id),
    db::col("project_start_date", &ProjectMetadata::project_start_date),
    db::col("project_end_date", &ProjectMetadata::project_end_date),
    db::col("archived_at", &ProjectMetadata::archived_at));
const std::string kRead = fmt::format("SELECT {} FROM project_metadata WHERE action_id = ?1", kMetadataRow.list());
constexpr std::string_view kUpsert =
    "INSERT INTO project_metadata (action_id, owner_user_id, project_start_date, project_end_date, archived_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (action_id) DO UPDATE SET owner_user_id = excluded.owner_user_id, "
    "project_start_date = excluded.project_start_date, project_end_date = excluded.project_end_date, "
    "archived_at = excluded.archived_at";

}  // namespace

Result<std::optional<ProjectMetadata>> read_project_metadata(TenantScopedConn& conn, std::string_view action_id) {
  // An action that fails this check is an error, while an action without a project row gives an
  // empty optional.
  VX_CHECK(require_action(conn, action_id));
  return from_app<ActionError>(conn.query_one(kRead, {{"?1", action_id}}, kMetadataRow));
}

Result<void> upsert_project_metadata(TenantScopedConn& conn, const ProjectMetadata& m) {
  // Keeps a project row from being written for an action this connection cannot find.
  VX_CHECK(require_action(conn, m.action_id));
  VX_CHECK(from_app<ActionError>(conn.execute(kUpsert, {{"?1", m.action_id},
                                                        {"?2", m.owner_user_id},
                                                        {"?3", m.project_start_date},
                                                        {"?4", m.project_end_date},
                                                        {"?5", m.archived_at}})));
  return {};
}

}  // namespace vx::plan_action
