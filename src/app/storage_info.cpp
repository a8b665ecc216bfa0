/*
 * Describes the data folders from stat results alone, building one record for their locations and
 * another for the database sizes. Whatever stat cannot reach is reported as zero or false, so
 * neither record carries an error.
 */
#include "app/storage_info.hpp"

#include <sys/stat.h>

#include "app/data_dir.hpp"
#include "platform/fs_util.hpp"

namespace vx {

using platform::path_text;

namespace {
bool is_folder(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
std::uint64_t size_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}
}  // namespace

StorageInfo storage_info(const StorageState& state) {
  StorageInfo info;
  info.current_data_dir = path_text(state.data_dir);
  info.default_data_dir = path_text(state.default_data_dir);
  info.is_custom = state.is_custom;
  info.config_file_path = path_text(state.app_data_dir / app::kPointerFileName);
  // On the default folder neither check runs, and both fields keep the values StorageInfo starts
  // with.
  if (state.is_custom) {
    for (const auto& item : app::DATA_ITEMS) {
      struct stat st{};
      // One item found is enough to answer. stat follows links, so a dangling link does not count
      // as a leftover.
      if (::stat((state.default_data_dir / item.name).c_str(), &st) == 0) {
        info.has_residuals_at_default = true;
        break;
      }
    }
    info.data_dir_available = is_folder(state.data_dir);
  }
  return info;
}

std::string serialize_storage_info(const StorageInfo& info) { return write_json(Encoder<StorageInfo>::encode(info)); }

StorageDiagnostics storage_diagnostics(const StorageState& state) {
  StorageDiagnostics d;
  d.data_dir = path_text(state.data_dir);
  d.db_size_bytes = size_of(state.data_dir / "valtrix.db");
  d.db_wal_size_bytes = size_of(state.data_dir / "valtrix.db-wal");
  d.db_shm_size_bytes = size_of(state.data_dir / "valtrix.db-shm");
  // An absent side file adds zero: a 40960-byte database with an 8192-byte log and no "-shm" gives
  // 49152.
  d.db_total_bytes = d.db_size_bytes + d.db_wal_size_bytes + d.db_shm_size_bytes;
  d.auth_dir_exists = is_folder(state.data_dir / app::kAuthFolderName);
  return d;
}

}  // namespace vx
