#include "db/fts_query.hpp"

#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vx::db {

namespace {

// What starts a word: a letter or a number.
bool starts_word(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// What goes on inside one: those, and the combining marks of a decomposed accent (the tokenizer
// drops them with the accents).
bool continues_word(UChar32 c) {
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return starts_word(c) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

}  // namespace

std::optional<std::string> fts_prefix_query(std::string_view typed) {
  std::vector<std::string_view> words;
  const auto* p = reinterpret_cast<const std::uint8_t*>(typed.data());
  const auto len = static_cast<std::int32_t>(typed.size());
  std::int32_t i = 0;
  std::int32_t word_start = -1;
  auto close = [&](std::int32_t end) {
    if (word_start >= 0 && words.size() < kMaxQueryWords) {
      words.push_back(typed.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(end - word_start)));
    }
    word_start = -1;
  };
  while (i < len) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    // An invalid byte ends a word.
    const bool inside = c >= 0 && (word_start >= 0 ? continues_word(c) : starts_word(c));
    if (inside) {
      if (word_start < 0) word_start = at;
    } else {
      close(at);
    }
  }
  close(len);
  if (words.empty()) return std::nullopt;
  std::string query;
  for (auto w : words) {
    if (!query.empty()) query += ' ';
    query += '"';
    query += w;
    query += "\"*";
  }
  return query;
}

}  // namespace vx::db
