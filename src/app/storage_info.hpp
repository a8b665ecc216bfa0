#pragma once
// What the interface is told about the data folders: where they are, whether leftovers of an
// earlier folder remain in the default one, whether the current one can be reached, and the sizes
// of the database files. Read-only; never opens the database.

#include <cstdint>
#include <string>

#include "app/states.hpp"
#include "ipc/codec.hpp"

namespace vx {

struct StorageInfo {
  std::string current_data_dir;
  std::string default_data_dir;
  bool is_custom = false;
  std::string config_file_path;
  bool has_residuals_at_default = false;
  bool data_dir_available = true;
};

struct StorageDiagnostics {
  std::string data_dir;
  std::uint64_t db_size_bytes = 0;
  std::uint64_t db_wal_size_bytes = 0;
  std::uint64_t db_shm_size_bytes = 0;
  std::uint64_t db_total_bytes = 0;
  bool auth_dir_exists = false;
};

template <>
struct Encoder<StorageInfo> {
  static Json encode(const StorageInfo& v);
};
template <>
struct Encoder<StorageDiagnostics> {
  static Json encode(const StorageDiagnostics& v);
};

StorageInfo storage_info(const StorageState& state);
std::string serialize_storage_info(const StorageInfo& info);
StorageDiagnostics storage_diagnostics(const StorageState& state);

}  // namespace vx
