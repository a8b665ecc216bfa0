#pragma once
// The data folder: its items, the pointer file "storage.json" that can send it elsewhere, and the
// file routines that the storage commands share (removal with retries, folder copies, rollback,
// path comparison).

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/records.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"

namespace vx::app {

namespace fs = std::filesystem;

struct DataItem {
  std::string_view name;
  bool is_folder;
};

// The items that make up a data folder, in the order of copying, removal, probing and reporting.
inline constexpr std::array<DataItem, 4> DATA_ITEMS{{
    {"valtrix.db", false},
    {"valtrix.db-wal", false},
    {"valtrix.db-shm", false},
    {"auth", true},
}};

inline constexpr std::string_view kDatabaseFileName = "valtrix.db";
inline constexpr std::string_view kAuthFolderName = "auth";
inline constexpr std::string_view kPointerFileName = "storage.json";
inline constexpr std::uint32_t kPointerVersion = 1;

// Reads a pointer file's text: any valid JSON object holding "version" (unsigned 32-bit) and
// "data_dir" (string); other members are ignored, a repeated member is refused.
Expected<StorageConfigFile, AppError> parse_storage_config(std::string_view text);
// The exact bytes written: two-space indent, members in order, no final line break.
std::string serialize_storage_config(const StorageConfigFile& cfg);

struct ResolvedDataDir {
  fs::path data_dir;
  bool is_custom = false;
};

// The current data folder: the pointer's folder when "storage.json" in `app_data_dir` names a
// non-empty absolute folder, else `default_data_dir`. Never fails; each fallback but a missing
// pointer is logged.
ResolvedDataDir resolve_data_dir(const fs::path& app_data_dir, const fs::path& default_data_dir);

// Writes a new pointer through "storage.json.tmp" (flushed, then renamed, then the folder flushed).
// A pointer that exists but cannot be read is never replaced: it may name the real data folder.
Expected<void, AppError> write_storage_config(const fs::path& app_data_dir, const fs::path& data_dir);

// Removes one item, up to five attempts 100 ms apart; a survivor is only logged (a residual).
// Blocks: runs only on the blocking pool.
void remove_with_retry(const fs::path& path, bool is_folder);
// The removal that remove_with_retry repeats (replaceable in tests).
using RemoveFn = std::function<std::error_code(const fs::path&, bool is_folder)>;
void remove_with_retry(const fs::path& path, bool is_folder, const RemoveFn& remove);
std::error_code remove_item(const fs::path& path, bool is_folder);

// The form in which two folders are compared: canonical when it exists, else the canonical parent
// joined with the last component, else the path as given.
fs::path comparable_path(const fs::path& p);
// Component-wise comparisons: "/data2" does not start with "/data", "/data/sub" does.
bool path_equal(const fs::path& a, const fs::path& b);
bool path_starts_with(const fs::path& p, const fs::path& base);

// Copies a folder tree, every file flushed, then each folder's entries flushed. The first failure
// ends the copy; what was copied so far stays.
std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target);

}  // namespace vx::app
