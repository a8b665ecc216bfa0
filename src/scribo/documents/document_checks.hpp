#pragma once
// Size limits of a document, checked before any database work. Sizes are bytes of UTF-8.

#include <cstddef>

#include "base/try.hpp"
#include "db/checks.hpp"

namespace vx::scribo {

inline constexpr std::size_t kMaxTitleBytes = 500;
inline constexpr std::size_t kMaxContentJsonBytes = 67'108'864;  // 64 MiB, itself accepted
inline constexpr std::size_t kMaxContentTextBytes = 5'242'880;   // 5 MiB, itself accepted

// "Document trop volumineux ({} Mo, maximum {} Mo) : …" with the size in MiB rounded up.
StoreCheck check_content_json_size(std::size_t bytes);
// "content_text too large (max 5242880 bytes)".
StoreCheck check_content_text_size(std::size_t bytes);

}  // namespace vx::scribo
