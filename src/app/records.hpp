/*
 * Plain value records, each paired with a schema that lists its fields for the generic record
 * code. The structs hold only data and defaults, and compare member by member. A field therefore
 * lives in two places, the struct and its schema, while equality follows the struct alone. A new
 * record also has to join the X list at the end, which drives both the declarations here and the
 * instantiations in records.cpp.
 */
#pragma once
// Records of the data-folder commands (camelCase keys) and of the data-folder pointer file.

#include <cstdint>
#include <string>
#include <tuple>

#include "base/records.hpp"

namespace vx {

struct StorageInfo {
  std::string current_data_dir;
  std::string default_data_dir;
  bool is_custom = false;
  std::string config_file_path;
  bool has_residuals_at_default = false;
  // Starts true, unlike the other flags: a producer that leaves it unset reports the folder as
  // available.
  bool data_dir_available = true;
  friend bool operator==(const StorageInfo&, const StorageInfo&) = default;
};
template <>
struct RecordSchema<StorageInfo> {
  static constexpr std::string_view name = "StorageInfo";
  // Key texts are separate from the member pointers, so renaming a member leaves its key
  // unchanged.
  static constexpr auto fields = std::make_tuple(
      field("currentDataDir", &StorageInfo::current_data_dir), field("defaultDataDir", &StorageInfo::default_data_dir),
      field("isCustom", &StorageInfo::is_custom), field("configFilePath", &StorageInfo::config_file_path),
      field("hasResidualsAtDefault", &StorageInfo::has_residuals_at_default),
      field("dataDirAvailable", &StorageInfo::data_dir_available));
};

struct StorageDiagnostics {
  std::string data_dir;
  std::uint64_t db_size_bytes = 0;
  // In SQLite's WAL mode, recent commits can sit here until a checkpoint, so the main file's size
  // alone can understate the data.
  std::uint64_t db_wal_size_bytes = 0;
  std::uint64_t db_shm_size_bytes = 0;
  // Stored, not computed: whoever fills the three sizes must fill this too.
  std::uint64_t db_total_bytes = 0;
  bool auth_dir_exists = false;
  friend bool operator==(const StorageDiagnostics&, const StorageDiagnostics&) = default;
};
template <>
struct RecordSchema<StorageDiagnostics> {
  static constexpr std::string_view name = "StorageDiagnostics";
  static constexpr auto fields = std::make_tuple(field("dataDir", &StorageDiagnostics::data_dir),
                                                 field("dbSizeBytes", &StorageDiagnostics::db_size_bytes),
                                                 field("dbWalSizeBytes", &StorageDiagnostics::db_wal_size_bytes),
                                                 field("dbShmSizeBytes", &StorageDiagnostics::db_shm_size_bytes),
                                                 field("dbTotalBytes", &StorageDiagnostics::db_total_bytes),
                                                 field("authDirExists", &StorageDiagnostics::auth_dir_exists));
};

// The content of "storage.json" (written with write_json_pretty; version 1 is the only one).
struct StorageConfigFile {
  std::uint32_t version = 1;
  // relocate_data_dir has the new path written after the copies are flushed and before the old
  // items are removed.
  std::string data_dir;
  friend bool operator==(const StorageConfigFile&, const StorageConfigFile&) = default;
};
VX_RECORD_SCHEMA(StorageConfigFile, version, data_dir);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_APP_RECORDS(X) X(StorageInfo) X(StorageDiagnostics) X(StorageConfigFile)
// clang-format on
VX_APP_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
