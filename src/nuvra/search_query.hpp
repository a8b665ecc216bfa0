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

// A typed search parted into the tags it asks for and the text around them. A tag is asked for by
// a word of its own starting with "#" (#océan) or "tag:" (tag:océan, tag:#océan, tag:"mer du
// nord"); the tags keep their letters as typed, and the text keeps the other words in their order.
struct SearchTerms {
  std::vector<std::string> tags;
  std::string text;
};
SearchTerms split_search_terms(std::string_view typed);

// Whether a note's tag answers a tag asked for: the same once both are in full lower case, or a
// tag below it (potager/semis answers #potager).
bool tag_answers(std::string_view note_tag, std::string_view asked);

// "w1" "w2" ... "wn"* (implicit AND, a prefix search on the last word), or none when the text
// holds no word.
std::optional<std::string> build_fts_query(std::string_view typed);

}  // namespace vx::nuvra
