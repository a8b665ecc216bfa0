#pragma once
// The optional project row beside an action: owner, project dates, archiving time, stored as given.

#include <optional>
#include <string_view>

#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

// None when the action has no row; a failing statement is a DatabaseError.
Result<std::optional<ProjectMetadata>> read_project_metadata(TenantScopedConn& conn, std::string_view action_id);
// Replaces the whole row: a field left out clears the stored value.
Result<void> upsert_project_metadata(TenantScopedConn& conn, const ProjectMetadata& metadata);

}  // namespace vx::plan_action
