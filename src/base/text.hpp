#pragma once
// Text helpers shared by the modules. Lengths are always
// bytes of UTF-8 unless a name says otherwise.

#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

// The Unicode White_Space property (25 code points; fixed by the standard since Unicode 6.3).
bool is_white_space(char32_t c);

// `s` without White_Space characters at both ends; inner white space and letter case stay.
// Bytes that do not form a valid UTF-8 sequence are never trimmed.
std::string_view trim_white_space(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// Whether `s` is well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool is_valid_utf8(std::string_view s);
// The length of the well-formed sequence that starts at s[i] (1 to 4), or 0 where none does.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i);

// Number of Unicode scalar values in `s`; an invalid byte counts as one.
std::size_t count_scalars(std::string_view s);

// Equal once ASCII capitals read as their small letters; every other byte compares as it is,
// whatever the locale (host names, scheme names, header names).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// `s` with its ASCII capitals made small letters and every other byte as it is, whatever the locale
// (what SQLite's lower() does; keywords, extensions, header values). base/lower folds all of Unicode.
std::string ascii_lower(std::string_view s);

}  // namespace vx
