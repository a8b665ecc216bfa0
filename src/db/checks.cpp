/*
 * Plain argument validators that touch no database. A refused value comes back as an InvalidInput
 * StoreError, an accepted one as an empty success, or as the trimmed text in the case of a title.
 */
#include "db/checks.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "db/errors.hpp"

namespace vx {

StoreCheck check_color_id(std::int64_t value) {
  if (value < 1 || value > 8) {
    return std::unexpected(StoreError::invalid_input(fmt::format("color_id must be in 1..=8 (got {})", value)));
  }
  return {};
}

bool is_color_hex(std::string_view value) {
  // The size test runs first, so value[0] is not read on an empty view.
  if (value.size() != 7 || value[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    char c = value[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

StoreCheck check_color_hex(std::string_view value) {
  if (!is_color_hex(value)) {
    // Doubled braces are fmt's escape: the text shows {6}.
    return std::unexpected(
        StoreError::invalid_input(fmt::format("color_hex must match ^#[0-9a-fA-F]{{6}}$ (got {})", value)));
  }
  return {};
}

StoreCheck check_non_empty(std::string_view value, std::string_view message) {
  if (value.empty()) return std::unexpected(StoreError::invalid_input(std::string(message)));
  return {};
}

Expected<std::string, StoreError> checked_title(std::string_view raw, std::size_t max_bytes) {
  auto t = trim_white_space(raw);
  if (t.empty()) return std::unexpected(StoreError::invalid_input("title must not be empty"));
  // The limit counts bytes after trimming, so an accented letter in UTF-8 uses two or more;
  // exactly max_bytes still passes.
  if (t.size() > max_bytes) {
    return std::unexpected(StoreError::invalid_input(fmt::format("title too long (max {})", max_bytes)));
  }
  return std::string(t);
}

}  // namespace vx
