#pragma once
// Unicode helpers of the notes module, on UTF-8 text. Character properties come from ICU.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace vx::nuvra {

// A character that a search word may hold: the Alphabetic property, or a number of the general
// categories Nd, Nl or No.
bool is_word_character(char32_t c);

// The offset of the first byte of `s` that starts no valid UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);

// Characters a title, a tag or an alias may not hold: the C0 and C1 controls, DEL, and the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which
// would show one text as another. `label_without_controls` drops them, a tab or a line break
// becoming a space so that the words on each side stay apart; invalid UTF-8 bytes stay as they are.
bool holds_label_controls(std::string_view s);
std::string label_without_controls(std::string_view s);

// Trimming is shared with the other writing modules: White_Space removed at both ends.
using vx::trim_white_space;

}  // namespace vx::nuvra
