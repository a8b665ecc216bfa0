#pragma once
// Unicode helpers of the notes module, on UTF-8 text. Character properties come from ICU.

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace vx::nuvra {

// A character that a search word may hold: the Alphabetic property, or a number of the general
// categories Nd, Nl or No.
bool is_word_character(char32_t c);

// Trimming is shared with the other writing modules: White_Space removed at both ends.
using vx::trim_white_space;

}  // namespace vx::nuvra
