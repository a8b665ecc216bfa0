#pragma once
// Full Unicode lower case (the root locale's rules, so "İ" becomes "i̇" and "ẞ" becomes "ß"), for
// the case-blind comparisons and sorts of the modules.

#include <string>
#include <string_view>

namespace vx {

// `s` in full lower case. Bytes that are not valid UTF-8 are kept as they are; the rest is
// lower-cased run by run.
std::string to_lower_full(std::string_view s);

}  // namespace vx
