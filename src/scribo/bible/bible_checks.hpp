#pragma once
// Text limits shared by the story-bible stores (entities, narrative times, facts). Limits count
// bytes of UTF-8, never characters.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"

namespace vx::scribo {

// Passes an absent value or one of at most `max_bytes` bytes (the empty text passes);
// otherwise InvalidInput "{field} too long (max {max_bytes})".
StoreCheck check_optional_max_len(const std::optional<std::string>& value, std::size_t max_bytes,
                                  std::string_view field);
StoreCheck check_max_len(std::string_view value, std::size_t max_bytes, std::string_view field);

// A required name-like text: trimmed of White_Space; nothing left is "{field} must not be empty",
// more than `max_bytes` left is "{field} too long (max {max_bytes})". Returns the trimmed text.
Expected<std::string, StoreError> checked_trimmed(std::string_view raw, std::size_t max_bytes, std::string_view field);

}  // namespace vx::scribo
