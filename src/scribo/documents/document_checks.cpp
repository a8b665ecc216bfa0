/*
 * Refuses oversized document content from its byte count alone; the caller does the measuring and
 * gets either an empty success or an invalid-input error.
 */
#include "scribo/documents/document_checks.hpp"
#include "db/errors.hpp"

#include <fmt/format.h>

namespace vx::scribo {

StoreCheck check_content_json_size(std::size_t bytes) {
  if (bytes <= kMaxContentJsonBytes) return {};
  constexpr std::size_t mib = 1'048'576;
  // Rounding up keeps the refusal believable: 67,108,865 bytes reads 65 Mo against a maximum of
  // 64, where plain division would read 64 against 64.
  return std::unexpected(StoreError::invalid_input(
      fmt::format("Document trop volumineux ({} Mo, maximum {} Mo) : réduisez la taille ou le nombre des images.",
                  (bytes + mib - 1) / mib, kMaxContentJsonBytes / mib)));
}

StoreCheck check_content_text_size(std::size_t bytes) {
  if (bytes <= kMaxContentTextBytes) return {};
  return std::unexpected(
      StoreError::invalid_input(fmt::format("content_text too large (max {} bytes)", kMaxContentTextBytes)));
}

}  // namespace vx::scribo
