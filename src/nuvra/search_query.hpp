#pragma once
// The full-text query built from what the user typed. No character of the typed text can act as
// query syntax: everything but letters, digits and white space becomes a space, and every word
// is a quoted string.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::nuvra {

// The words of a typed text: runs of letters and digits, split at everything else.
std::vector<std::string> search_words(std::string_view typed);

// "w1" "w2" ... "wn"* (implicit AND, a prefix search on the last word), or none when the text
// holds no word.
std::optional<std::string> build_fts_query(std::string_view typed);

}  // namespace vx::nuvra
