#pragma once
// Argument checks shared by the data modules. Each answers StoreError InvalidInput with the
// exact text the interface shows; callers run them in their documented order, the first failure
// winning.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "db/errors.hpp"

namespace vx {

using StoreCheck = Expected<void, StoreError>;

// Palette index 1..8: "color_id must be in 1..=8 (got {})", the value with its sign.
StoreCheck check_color_id(std::int64_t value);

// "#" and six hexadecimal digits of either case, exactly 7 bytes:
// "color_hex must match ^#[0-9a-fA-F]{6}$ (got {})", the text as given.
bool is_color_hex(std::string_view value);
StoreCheck check_color_hex(std::string_view value);

// An id argument that must not be the empty text (ids are never trimmed).
StoreCheck check_non_empty(std::string_view value, std::string_view message);

// A title: trimmed of white space; nothing left gives "title must not be empty", more than
// `max_bytes` left gives "title too long (max {})". Returns the trimmed title.
Expected<std::string, StoreError> checked_title(std::string_view raw, std::size_t max_bytes = 500);

}  // namespace vx
