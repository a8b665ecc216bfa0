/*
 * Turns optional caller input into the value to store or an InvalidInput error, with no database
 * access.
 */
#include "db/snapshot_rules.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "db/errors.hpp"

namespace vx::db {

Expected<std::string, StoreError> resolve_snapshot_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::string("manual");
  // The match is exact: "Auto", " auto" and an empty string are all refused.
  if (*kind == "auto" || *kind == "manual" || *kind == "variant") return *kind;
  return std::unexpected(
      StoreError::invalid_input(fmt::format("snapshot kind must be 'auto', 'manual' or 'variant', got '{}'", *kind)));
}

Expected<std::optional<std::string>, StoreError> rename_label(const std::optional<std::string>& label) {
  if (!label) return std::optional<std::string>{};
  auto t = trim_white_space(*label);
  if (t.empty()) return std::optional<std::string>{};
  // Counted after trimming, so 200 characters padded with spaces still pass, while 201 are
  // refused.
  if (count_scalars(t) > kMaxSnapshotLabelChars) {
    return std::unexpected(StoreError::invalid_input("snapshot label too long"));
  }
  return std::optional<std::string>{std::string(t)};
}

}  // namespace vx::db
