#pragma once
// The checks of slide overlays and overlay settings, on values only, in the order they run.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "slidra/records.hpp"

namespace vx::slidra {

inline constexpr std::size_t kOverlayMaxBytes = 1'000'000;  // exactly this size is accepted

// A document id of zero length is refused with "empty document_id" (never trimmed).
Expected<void, StoreError> check_document_id(std::string_view document_id);

// Document id, slide index, size, then the JSON itself (read with the light reading, only as a check;
// its own message is not passed on).
Expected<void, StoreError> check_overlay_input(const SlideOverlayInput& input);

// Document id, then the master: null, or exactly one of the five master ids.
Expected<void, StoreError> check_settings_input(const OverlaySettingsInput& input);

}  // namespace vx::slidra
