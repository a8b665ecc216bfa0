/*
 * Refuses bad overlay and settings input before the overlay store runs any statement. Each check
 * stops at the first failure, so the cheap tests on id, index and size come before the JSON is
 * parsed.
 */
#include "slidra/store/overlay_rules.hpp"

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"

namespace vx::slidra {
namespace {

// Matched exactly, case included: "titlebar" is refused. The refusal text lists the ids in this
// order.
constexpr std::array<std::string_view, 5> kMasterIds = {"blank", "titleBar", "footerStrip", "cornerAccent", "frame"};

std::string master_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < kMasterIds.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += kMasterIds[i];
    out += '"';
  }
  return out + "]";
}

}  // namespace

Expected<void, StoreError> check_document_id(std::string_view document_id) {
  return vx::check_non_empty(document_id, "empty document_id");
}

Expected<void, StoreError> check_overlay_input(const SlideOverlayInput& input) {
  if (auto r = check_document_id(input.document_id); !r) return r;
  if (input.slide_index < 0) return std::unexpected(StoreError::invalid_input("slide_index must be >= 0"));
  if (input.overlay_json.size() > kOverlayMaxBytes) {
    return std::unexpected(StoreError::invalid_input("overlay_json too large (max 1000000 bytes)"));
  }
  // The parsed value is dropped; an empty text fails here too, as it holds no JSON value.
  if (!parse_json(input.overlay_json, kJsonLightRead)) {
    return std::unexpected(StoreError::invalid_input("invalid overlay_json"));
  }
  return {};
}

Expected<void, StoreError> check_settings_input(const OverlaySettingsInput& input) {
  if (auto r = check_document_id(input.document_id); !r) return r;
  // No master passes without a lookup, which is how a document's master is cleared.
  if (input.master_id && std::find(kMasterIds.begin(), kMasterIds.end(), *input.master_id) == kMasterIds.end()) {
    return std::unexpected(StoreError::invalid_input("master_id must be one of " + master_list()));
  }
  return {};
}

}  // namespace vx::slidra
