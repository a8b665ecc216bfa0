#pragma once
// The installation id: the provenance stamp (device id) of every write, kept in app_settings
// under 'installation_id' as a JSON string of 32 lower-case hex digits.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx {

using InstallationId = std::array<std::uint8_t, 16>;

// Nothing when the key is absent; Db for an unreadable value.
Expected<std::optional<InstallationId>, AppError> read_installation_id(db::Connection& conn);
// Reads it, creating a new UUIDv7 first when absent (INSERT OR IGNORE, so concurrent creators
// agree on the first one stored).
Expected<InstallationId, AppError> get_or_create_installation_id(db::Connection& conn);
// Stores a new UUIDv7 in place of the old id (after a backup restore) and returns it.
Expected<InstallationId, AppError> regenerate_installation_id(db::Connection& conn);

}  // namespace vx
