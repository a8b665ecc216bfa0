#pragma once
// The commands' work on the folders indexed with everything below them: adding one (its path
// resolved once and the folder judged by its open descriptor), removing one with its index rows,
// pausing and resuming, the exclusions, and the usual folders offered at first launch.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/tenant.hpp"
#include "filra/content_index.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"

namespace vx::filra {

Result<std::vector<IndexRoot>> list_roots(const TenantContext& ctx, ContentIndexer* indexer);
// PathNotAllowed for what is not a folder or is one of the application's own; AlreadyExists when
// it is indexed already.
Result<IndexRoot> add_root(const TenantContext& ctx, const std::string& path, bool cross_mounts,
                           const ProtectedPlaces& places, ContentIndexer* indexer);
// The root's row, and the index rows below it that no other root covers.
Result<void> remove_root(const TenantContext& ctx, const std::string& id, ContentIndexer* indexer);
Result<IndexRoot> pause_root(const TenantContext& ctx, const std::string& id, bool paused, ContentIndexer* indexer);

Result<IndexExclusions> get_index_exclusions(TenantScopedConn& conn);
Result<void> set_index_exclusions(TenantScopedConn& conn, const IndexExclusions& e);

// The system's user folders for documents, the desktop and downloads (user-dirs.dirs under
// `config_home`, else the usual names below `home`) that exist, with their French labels.
std::vector<SuggestedRoot> usual_folders(const std::filesystem::path& home, const std::filesystem::path& config_home);
Result<std::vector<SuggestedRoot>> suggested_roots(const TenantContext& ctx);

}  // namespace vx::filra
