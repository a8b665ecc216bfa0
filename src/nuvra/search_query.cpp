#include "nuvra/search_query.hpp"

#include <cstdint>

#include <unicode/utf8.h>

#include "nuvra/text.hpp"

namespace vx::nuvra {

std::vector<std::string> search_words(std::string_view typed) {
  std::vector<std::string> words;
  std::string current;
  const auto* p = reinterpret_cast<const std::uint8_t*>(typed.data());
  const auto len = static_cast<std::int32_t>(typed.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    // Invalid bytes, punctuation, symbols and white space all end the current word.
    if (c >= 0 && is_word_character(static_cast<char32_t>(c))) {
      current.append(typed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<std::string> build_fts_query(std::string_view typed) {
  auto words = search_words(typed);
  if (words.empty()) return std::nullopt;
  std::string q;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) q += ' ';
    // A word holds no double quote (it is not a word character), so quoting it needs no escape.
    q += '"';
    q += words[k];
    q += '"';
  }
  q += '*';
  return q;
}

}  // namespace vx::nuvra
