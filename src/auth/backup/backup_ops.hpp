#pragma once
// What the backup commands do: automatic backups into a folder with their names and retention,
// inspection of a backup file, and restoring an installation from one.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/auth_state.hpp"
#include "auth/crypto/secret.hpp"
#include "auth/records.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "platform/storage_state.hpp"

namespace vx {

inline constexpr std::string_view kAutoBackupPrefix = "VALTRIX-auto-";
inline constexpr std::string_view kBackupExtension = ".valtrix-backup";

// "VALTRIX-auto-%Y-%m-%d-%H%M.valtrix-backup", or with "-<counter>" before the extension when
// counter >= 2.
std::string auto_backup_file_name(const std::tm& local_time, std::uint64_t counter = 1);

// The automatic backups of a folder: plain files (no folders, no links) named
// "VALTRIX-auto-*.valtrix-backup", byte for byte. Unreadable entries are skipped.
std::vector<std::string> auto_backup_names(const std::filesystem::path& dir);

// Newest first, by the date, time and counter in the names (no counter counts as 1); names that do
// not carry a date come after those that do, in descending byte order.
void sort_auto_backups_newest_first(std::vector<std::string>& names);

// Writes "VALTRIX-auto-<local time>.valtrix-backup" into `dir`, then keeps only the newest `keep`
// (1..60) automatic backups. The backup just written is never deleted. `dir` is judged by the
// shared rule for chosen files, as create_backup judges its folder.
Expected<AutoBackupCreated, AppError> run_auto_backup(const AuthState& state, const std::filesystem::path& dir,
                                                      std::uint32_t keep, const StorageState& storage = {});

Expected<BackupInspection, AppError> inspect_backup(const std::filesystem::path& path);

// Rebuilds the installation from a backup where the data folder has no database: the database,
// then the key files of the backup; opens the session of the tenant's first user.
Expected<UserProfile, AppError> restore_backup(AuthState& state, const std::filesystem::path& path, SecretString secret,
                                               bool use_recovery);

}  // namespace vx
