#include "nuvra/search_query.hpp"

#include <cstdint>

#include <unicode/utf8.h>

#include "base/lower.hpp"
#include "base/text.hpp"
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

namespace {

// The offset of the first character from `at` on that is white space (`white`) or is not (or the
// end of the text). A byte that starts no valid character counts as not white space.
std::size_t next_where(std::string_view s, std::size_t at, bool white) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  auto i = static_cast<std::int32_t>(at);
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    if ((c >= 0 && is_white_space(static_cast<char32_t>(c))) == white) return static_cast<std::size_t>(start);
  }
  return s.size();
}

std::size_t word_end(std::string_view s, std::size_t at) { return next_where(s, at, true); }
std::size_t skip_white_space(std::string_view s, std::size_t at) { return next_where(s, at, false); }

}  // namespace

SearchTerms split_search_terms(std::string_view typed) {
  SearchTerms terms;
  std::size_t at = skip_white_space(typed, 0);
  while (at < typed.size()) {
    std::size_t end = word_end(typed, at);
    std::string_view word = typed.substr(at, end - at);
    std::optional<std::string_view> tag;
    if (word.size() > 1 && word.front() == '#') {
      tag = word.substr(1);
    } else if (word.size() > 4 && ascii_lower(word.substr(0, 4)) == "tag:") {
      std::string_view value = typed.substr(at + 4);
      if (value.starts_with('"')) {
        // A quoted tag runs to the closing quote (or to the end), spaces included.
        const auto close = value.find('"', 1);
        const std::size_t inner = close == std::string_view::npos ? value.size() - 1 : close - 1;
        tag = trim_white_space(value.substr(1, inner));
        end = close == std::string_view::npos ? typed.size() : at + 4 + close + 1;
      } else {
        tag = word.substr(4);
      }
      if (tag->starts_with('#')) tag = tag->substr(1);
    }
    if (tag) {
      if (!tag->empty()) terms.tags.emplace_back(*tag);
    } else {
      if (!terms.text.empty()) terms.text += ' ';
      terms.text += word;
    }
    at = skip_white_space(typed, end);
  }
  return terms;
}

bool tag_answers(std::string_view note_tag, std::string_view asked) {
  const std::string tag = to_lower_full(note_tag);
  const std::string want = to_lower_full(asked);
  return tag == want || (tag.size() > want.size() && tag.starts_with(want) && tag[want.size()] == '/');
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
