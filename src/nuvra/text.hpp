#pragma once
// Unicode helpers of the notes module, on UTF-8 text. Character properties come from ICU.

#include <string>
#include <string_view>

namespace vx::nuvra {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// A character that a search word may hold: the Alphabetic property, or a number of the general
// categories Nd, Nl or No.
bool is_word_character(char32_t c);

// `s` without the White_Space characters at both ends; inner white space and letter case stay.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view s);

}  // namespace vx::nuvra
