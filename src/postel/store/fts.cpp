/*
 * Turns typed text into a full-text MATCH expression: search_words cuts it into runs of letters
 * and digits, and fts_query quotes each word and makes the last one a prefix.
 */
#include "postel/store/fts.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vx::postel {

std::vector<std::string> search_words(std::string_view typed) {
  std::vector<std::string> words;
  std::string word;
  const auto* s = reinterpret_cast<const std::uint8_t*>(typed.data());
  // Reading at most 4096 bytes also keeps the length within the 32-bit index ICU works with.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(typed.size(), 4096));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    // Malformed UTF-8 gives a negative c, which ends a word like any separator, so broken bytes
    // stay out of the query.
    if (c >= 0 && (u_isalnum(c) != 0)) {
      word.append(typed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() > 32) words.resize(32);
  return words;
}

std::optional<std::string> fts_query(std::string_view typed) {
  const auto words = search_words(typed);
  if (words.empty()) return std::nullopt;
  std::string q;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) q += ' ';
    q += '"' + words[k] + '"';
  }
  // Typing "été 20" gives "été" "20"*, which also finds 2024.
  q += '*';
  return q;
}

}  // namespace vx::postel
