#pragma once
// The data-folder operations behind the storage commands: repointing "storage.json", going back to
// the default folder, and deleting what an earlier move left in the default folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/states.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"

namespace vx::app {

namespace fs = std::filesystem;

// Points "storage.json" at an existing folder (no data moves). The caller ends the process on success.
Expected<void, AppError> set_storage_pointer(const StorageState& state, const std::string& new_path);

// Deletes "storage.json" so that the next start uses the default folder. The caller ends the
// process on success.
Expected<void, AppError> reset_storage_pointer(const StorageState& state);

// Refuses a clean-up that could touch the live data: not custom, or a default folder that is the
// current folder (or holds it, or lies in it) once links are resolved.
Expected<void, AppError> check_residual_cleanup(const StorageState& state);

// Removes the data items left in `default_dir`; returns how many are gone. Blocks (retries).
std::uint32_t remove_residuals(const fs::path& default_dir);

}  // namespace vx::app
