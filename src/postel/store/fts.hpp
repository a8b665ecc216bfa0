#pragma once
// The full-text query of what the user typed in the mail search. No character of the typed text
// acts as query syntax: only its words (runs of letters and digits) are kept, each a quoted
// string, the last one a prefix.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::postel {

// The words of a typed search ("été 2024" → "été", "2024"), at most 32.
std::vector<std::string> search_words(std::string_view typed);
// "w1" "w2" ... "wn"*: none when there is no word.
std::optional<std::string> fts_query(std::string_view typed);

}  // namespace vx::postel
