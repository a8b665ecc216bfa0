#pragma once
// The folders indexed with everything below them (filra_index_roots), one row per folder and
// tenant. Each statement commits by itself unless the caller holds a transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

// The stored part of each root (its live state left as "idle"), by path.
Result<std::vector<IndexRoot>> list_index_roots(TenantScopedConn& conn);
Result<std::optional<IndexRoot>> index_root_by_id(TenantScopedConn& conn, std::string_view id_hex);

// A new root at `path` (a canonical path); AlreadyExists "already indexed: {path}" when it is one.
Result<IndexRoot> insert_index_root(TenantScopedConn& conn, const std::string& path, bool cross_mounts);
// The root's row gone; false when there was none.
Result<bool> delete_index_root(TenantScopedConn& conn, std::string_view id_hex);
Result<void> set_index_root_paused(TenantScopedConn& conn, std::string_view id_hex, bool paused);
// A whole walk ended at `now` with these counts.
Result<void> set_index_root_walked(TenantScopedConn& conn, std::string_view path, std::int64_t folders,
                                   std::int64_t files, std::int64_t now);

}  // namespace vx::filra
