#pragma once
// The rules of named-range names and references, on plain texts. Neither hands back a normalised
// text: callers that store one trim it again, with the same White_Space definition.

#include <string_view>

#include "celva/checks.hpp"

namespace vx::celva {

inline constexpr std::size_t kMaxRangeNameBytes = 100;

// Trimmed: 1..100 bytes, [A-Za-z_][A-Za-z0-9_]*, and not a formula function or boolean (the
// comparison ignores the case of ASCII letters).
Check validate_named_range_name(std::string_view name);

// Trimmed: "A1" or "A1:B2", column letters of any length and case, a row of 1 to 4,294,967,295
// (a leading "+" and leading zeros allowed); no sheet prefix.
Check validate_range_ref(std::string_view ref);

}  // namespace vx::celva
