#pragma once
// The index rows a deletion, a rename, a move or a copy changes. Each runs inside the caller's
// transaction when there is one.

#include <optional>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {

// The index rows of a path: one file row, or a folder's subtree and its own row.
Result<void> delete_index_rows(TenantScopedConn& conn, std::string_view path, bool is_file);

// A renamed folder's own row and every row below it take the new path.
Result<void> rename_folder_rows(TenantScopedConn& conn, const std::string& from, const std::string& to);
// A renamed file's row takes its new path, name and extension.
Result<void> rename_file_row(TenantScopedConn& conn, const std::string& from, const std::string& to,
                             std::string_view name, const std::optional<std::string>& ext);

// A moved folder's rows, renamed as above onto `disk`, its own row under `parent`.
Result<void> move_folder_rows(TenantScopedConn& conn, const std::string& from, const std::string& to, const Id& disk,
                              const std::optional<Id>& parent);
// A moved file's row, renamed as above onto `disk`.
Result<void> move_file_row(TenantScopedConn& conn, const std::string& from, const std::string& to, const Id& disk);

// A copy's rows on `disk`: a folder's own row under `parent` and its folders each under the copy
// of its parent, then the active files, each with the text read of its original.
Result<void> copy_index_rows(TenantScopedConn& conn, const std::string& from, const std::string& to, bool folder,
                             const Id& disk, const std::optional<Id>& parent);

}  // namespace vx::filra
