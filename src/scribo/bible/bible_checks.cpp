/*
 * Turns a text that breaks a rule into an InvalidInput error naming the field, with check_max_len
 * as the one place where a length is compared.
 */
#include "scribo/bible/bible_checks.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "db/errors.hpp"

namespace vx::scribo {

StoreCheck check_max_len(std::string_view value, std::size_t max_bytes, std::string_view field) {
  if (value.size() > max_bytes) {
    return std::unexpected(StoreError::invalid_input(fmt::format("{} too long (max {})", field, max_bytes)));
  }
  return {};
}

StoreCheck check_optional_max_len(const std::optional<std::string>& value, std::size_t max_bytes,
                                  std::string_view field) {
  if (!value) return {};
  return check_max_len(*value, max_bytes, field);
}

Expected<std::string, StoreError> checked_trimmed(std::string_view raw, std::size_t max_bytes, std::string_view field) {
  auto t = trim_white_space(raw);
  if (t.empty()) return std::unexpected(StoreError::invalid_input(fmt::format("{} must not be empty", field)));
  // The limit is measured after trimming: with max_bytes 3, two spaces followed by abc pass, while
  // abcd is refused.
  VX_CHECK(check_max_len(t, max_bytes, field));
  return std::string(t);
}

}  // namespace vx::scribo
