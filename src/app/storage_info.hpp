#pragma once
// What the interface is told about the data folders: where they are, whether leftovers of an
// earlier folder remain in the default one, whether the current one can be reached, and the sizes
// of the database files. Read-only; never opens the database.

#include <cstdint>
#include <string>

#include "app/records.hpp"
#include "app/states.hpp"

namespace vx {

StorageInfo storage_info(const StorageState& state);
std::string serialize_storage_info(const StorageInfo& info);
StorageDiagnostics storage_diagnostics(const StorageState& state);

}  // namespace vx
