#pragma once

#include "base/expected.hpp"
#include "db/errors.hpp"
// Rules of version kinds and labels, on plain values.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vx::db {

inline constexpr std::size_t kMaxSnapshotLabelChars = 200;

// The kind of a new version: absent gives "manual"; "auto", "manual" and "variant" as they are;
// anything else is InvalidInput "snapshot kind must be 'auto', 'manual' or 'variant', got '{}'".
Expected<std::string, StoreError> resolve_snapshot_kind(const std::optional<std::string>& kind);

// The label a rename stores: trimmed; null or nothing left means no label; more than 200
// characters (scalar values, not bytes) is InvalidInput "snapshot label too long".
Expected<std::optional<std::string>, StoreError> rename_label(const std::optional<std::string>& label);

}  // namespace vx::db
