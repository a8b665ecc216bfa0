#pragma once
// The reverse questions of the modules that own artefacts: how many live actions are anchored to
// each of their artefacts (by id, or by file-index path), and which ones for one artefact.
// Anchors flagged gone count like the others.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

using CountMap = std::map<std::string, std::uint64_t>;

// Keys: the distinct ids asked, 0 where nothing matches. An empty list answers {} at once.
Result<CountMap> count_by_sources(TenantScopedConn& conn, std::string_view source_type,
                                  const std::vector<std::string>& source_ids);
// Keys: the distinct paths asked. "filra_file" counts over the active files of the file index,
// "filra_folder" over its folders; any other type answers zeros without a query. Paths compare
// exactly with the stored canonical paths.
Result<CountMap> count_by_source_paths(TenantScopedConn& conn, std::string_view source_type,
                                       const std::vector<std::string>& canonical_paths);
// Most recently updated first, ties by ascending id.
Result<std::vector<Action>> list_actions_by_source(TenantScopedConn& conn, std::string_view source_type,
                                                   std::string_view source_id);

}  // namespace vx::plan_action
