#pragma once
// One folder listed from the file system and recorded in the index: the disk, the folder and its
// parent, every visible file that no pattern excludes; files of that folder that are gone turn
// to 'orphan'. Subfolders are listed, never entered.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

// realpath(3) of a user's path, as UTF-8 text (invalid sequences replaced). Failure:
// PathNotAllowed "canonicalize {path}: {error}". `raw` receives the bytes for system calls.
Result<std::string> canonicalize_user_path(std::string_view path, std::string* raw = nullptr);

struct ProtectedPlaces;

// Lists the folder at `path` in the order the system gives, links skipped. Nothing is recorded.
// With `places`, a folder that is or lies below one of the application's own folders, judged by
// the real path of the descriptor that is read, is refused with PathNotAllowed.
Result<ScanResult> list_folder(std::string_view path, const ProtectedPlaces* places = nullptr);

// The exclusion patterns, lower-cased once.
struct Exclusions {
  std::unordered_set<std::string> dir_segments;
  std::unordered_set<std::string> file_extensions;
  explicit Exclusions(const ExcludedPatterns& p);
  Exclusions() = default;
  bool excludes_path(std::string_view path) const;  // any whole part equals a segment
  bool excludes_name(std::string_view name) const;  // one part: a file's own name
  bool excludes_extension(const std::optional<std::string>& ext) const;
};

// Records a listing (one transaction). `mount_points` decide the disk root.
Result<void> record_listing(TenantScopedConn& conn, const ScanResult& listing, const Exclusions& ex,
                            std::span<const std::string> mount_points);

// The resolve commands' work; each refuses an empty path ("empty canonical_path").
Result<std::string> resolve_or_index_folder(TenantScopedConn& conn, std::string_view path,
                                            std::span<const std::string> mount_points);
Result<std::optional<std::string>> resolve_folder_id(TenantScopedConn& conn, std::string_view path);
Result<std::optional<std::string>> resolve_file_id(TenantScopedConn& conn, std::string_view path);

}  // namespace vx::filra
