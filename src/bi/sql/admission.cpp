#include "bi/sql/admission.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "bi/errors.hpp"

namespace vx::bi {

namespace {

constexpr std::array<std::string_view, 5> kForbiddenFunctions{"enable_logging", "disable_logging", "write_log",
                                                              "truncate_duckdb_logs", "duckdb_secrets"};

// Functions refused as calls (the name, bare or quoted, in any case, followed by an opening
// parenthesis): the table functions that run SQL text built at run time, where no name scan can
// see it, and setseed, whose seed would outlive the statement in a session kept for the next one
// (random() would then give the values an earlier statement chose).
constexpr std::array<std::string_view, 4> kRefusedCalls{"query", "query_table", "json_execute_serialized_sql",
                                                        "setseed"};

bool is_blank(unsigned char b) { return b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
bool is_ascii_alpha(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool is_ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool is_word_byte(unsigned char b) { return is_ascii_alpha(b) || is_ascii_digit(b) || b == '_'; }
// The byte before a quote or dollar opening lets it open: ASCII and not part of a word.
bool is_opening_boundary(unsigned char b) { return b < 0x80 && !is_word_byte(b); }

BiError refuse(std::string m) { return BiError::invalid_input(std::move(m)); }

// Past a quoted run opened at `pos` by `quote`: a doubled quote stands for one; in an escape
// string a backslash also takes the next byte. Unclosed: the end of the text.
std::size_t skip_quoted(std::string_view t, std::size_t pos, char quote, bool backslash_escapes) {
  std::size_t i = pos + 1;
  while (i < t.size()) {
    const char b = t[i];
    if (backslash_escapes && b == '\\') {
      i += 2;
      continue;
    }
    if (b == quote) {
      if (i + 1 < t.size() && t[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return t.size();
}

// A "$tag$" delimiter opening at `pos` (the tag's bytes: letters, digits, '_' and non-ASCII,
// never starting with a digit; it may be empty): its length, or 0 when there is none.
std::size_t dollar_delimiter_length(std::string_view t, std::size_t pos) {
  std::size_t i = pos + 1;
  while (i < t.size()) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (!(is_word_byte(b) || b >= 0x80)) break;
    ++i;
  }
  if (i >= t.size() || t[i] != '$') return 0;
  if (i > pos + 1 && is_ascii_digit(static_cast<unsigned char>(t[pos + 1]))) return 0;
  return i + 1 - pos;
}

// Skips blanks and comments from `pos`. A line comment ends at a line feed or a carriage return,
// as the engine's lexer ends it.
std::size_t skip_blanks_and_comments(std::string_view t, std::size_t pos) {
  while (pos < t.size()) {
    const auto b = static_cast<unsigned char>(t[pos]);
    if (is_blank(b)) {
      ++pos;
    } else if (b == '-' && pos + 1 < t.size() && t[pos + 1] == '-') {
      auto nl = t.find_first_of("\n\r", pos);
      pos = nl == std::string_view::npos ? t.size() : nl;
    } else if (b == '/' && pos + 1 < t.size() && t[pos + 1] == '*') {
      pos = skip_block_comment(t.data(), t.size(), pos);
    } else {
      break;
    }
  }
  return pos;
}

// The first function of kRefusedCalls that the statement calls, if any. The scan skips
// literals and comments the way validate_single_statement does, so "SELECT 'query(1)'" or a
// column named query are not calls.
std::optional<std::string_view> refused_call(std::string_view t) {
  std::size_t pos = 0;
  while (pos < t.size()) {
    pos = skip_blanks_and_comments(t, pos);
    if (pos >= t.size()) break;
    const auto b = static_cast<unsigned char>(t[pos]);
    std::string name;
    if (b == '"') {
      const std::size_t end = skip_quoted(t, pos, '"', false);
      const std::string_view inner = t.substr(pos + 1, end > pos + 1 ? end - pos - 2 : 0);
      for (std::size_t i = 0; i < inner.size(); ++i) {
        name += inner[i];
        if (inner[i] == '"') ++i;  // a doubled quote stands for one
      }
      pos = end;
    } else if (is_ascii_alpha(b) || b == '_' || b >= 0x80) {
      const std::size_t start = pos;
      while (pos < t.size()) {
        const auto c = static_cast<unsigned char>(t[pos]);
        if (!(is_word_byte(c) || c == '$' || c >= 0x80)) break;
        ++pos;
      }
      name = t.substr(start, pos - start);
      if (pos < t.size() && t[pos] == '\'' && (name == "E" || name == "e")) {
        pos = skip_quoted(t, pos, '\'', true);
        continue;
      }
    } else if (b == '\'') {
      pos = skip_quoted(t, pos, '\'', false);
      continue;
    } else if (b == '$' && (pos == 0 || is_opening_boundary(static_cast<unsigned char>(t[pos - 1])))) {
      const std::size_t dlen = dollar_delimiter_length(t, pos);
      if (dlen == 0) {
        ++pos;
      } else {
        const auto close = t.find(t.substr(pos, dlen), pos + dlen);
        pos = close == std::string_view::npos ? t.size() : close + dlen;
      }
      continue;
    } else {
      ++pos;
      continue;
    }
    name = ascii_lower(name);
    const std::size_t next = skip_blanks_and_comments(t, pos);
    if (next >= t.size() || t[next] != '(') continue;
    for (auto f : kRefusedCalls) {
      if (name == f) return f;
    }
  }
  return std::nullopt;
}

// ---- the engine's pass over Unicode spaces ----------------------------------------------------

// The length of the Unicode space the engine replaces at `pos` (2 or 3 bytes), or 0.
std::size_t unicode_space_at(std::string_view t, std::size_t pos) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[pos + k]); };
  if (b(0) == 0xC2 && b(1) == 0xA0) return 2;  // U+00A0
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8B) || b(2) == 0xAF))
    return 3;  // U+2000-200B, U+202F
  if (b(0) == 0xE2 && b(1) == 0x81 && (b(2) == 0x9F || b(2) == 0xA0)) return 3;                  // U+205F, U+2060
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                                     // U+3000
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;                                     // U+FEFF
  return 0;
}

// A dollar-quote tag as that scan reads one: it starts with a letter or a non-ASCII byte (not '_',
// not a digit) and goes on with those and digits.
bool tag_first(unsigned char c) { return is_ascii_alpha(c) || c >= 0x80; }
bool tag_next(unsigned char c) { return tag_first(c) || is_ascii_digit(c); }

// One pass: where the spaces it replaces start, and their lengths. Like the engine's, it looks at
// nothing in the last two bytes of the text.
std::vector<std::pair<std::size_t, std::size_t>> engine_spaces(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const std::size_t n = t.size();
  enum class State { Plain, Quoted, Dollar, Comment } state = State::Plain;
  char quote = 0;
  std::string_view tag;
  std::size_t pos = 0;
  while (true) {
    switch (state) {
      case State::Plain:
        for (; pos + 2 < n; ++pos) {
          const auto c = static_cast<unsigned char>(t[pos]);
          if (const std::size_t len = unicode_space_at(t, pos)) {
            found.emplace_back(pos, len);
          } else if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
            ++pos;
            state = State::Quoted;
            break;
          } else if (c == '$' && (t[pos + 1] == '$' || tag_first(static_cast<unsigned char>(t[pos + 1])))) {
            const std::size_t start = ++pos;
            bool opened = false;
            for (; pos + 2 < n; ++pos) {
              if (t[pos] == '$') {
                tag = t.substr(start, pos - start);
                opened = true;
                break;
              }
              if (!tag_next(static_cast<unsigned char>(t[pos]))) break;
            }
            if (pos + 2 >= n) return found;
            if (opened) {
              state = State::Dollar;
              break;
            }
            --pos;  // the byte that ended the tag is looked at as plain text
          } else if (c == '-' && t[pos + 1] == '-') {
            state = State::Comment;
            break;
          }
        }
        if (state == State::Plain) return found;
        break;
      case State::Quoted:
        for (; pos + 1 < n; ++pos) {
          if (t[pos] != quote) continue;
          if (t[pos + 1] == quote) {
            ++pos;
            continue;
          }
          ++pos;
          state = State::Plain;
          break;
        }
        if (state == State::Quoted) return found;
        break;
      case State::Dollar:
        for (; pos + 2 < n; ++pos) {
          if (t[pos] == '$' && n - (pos + 1) >= tag.size() + 1 && t[pos + tag.size() + 1] == '$' &&
              t.substr(pos + 1, tag.size()) == tag) {
            pos += tag.size() + 1;
            state = State::Plain;
            break;
          }
        }
        if (state == State::Dollar) return found;
        break;
      case State::Comment:
        for (; pos < n; ++pos) {
          if (t[pos] == '\n' || t[pos] == '\r') {
            state = State::Plain;
            break;
          }
        }
        if (state == State::Comment) return found;
        break;
    }
  }
}

}  // namespace

std::string engine_view(std::string_view text) {
  std::string view(text);
  for (;;) {
    const auto spaces = engine_spaces(view);
    if (spaces.empty()) return view;
    std::string next;
    next.reserve(view.size());
    std::size_t prev = 0;
    for (const auto& [pos, len] : spaces) {
      next.append(view, prev, pos - prev);
      next += ' ';
      prev = pos + len;
    }
    next.append(view, prev, std::string::npos);
    view = std::move(next);
  }
}

std::size_t skip_block_comment(const char* text, std::size_t len, std::size_t pos) {
  std::size_t depth = 0;
  std::size_t i = pos;
  while (i < len) {
    if (text[i] == '*' && i + 1 < len && text[i + 1] == '/') {
      if (depth == 1) return i + 2;
      if (depth > 0) --depth;
      i += 2;
    } else if (text[i] == '/' && i + 1 < len && text[i + 1] == '*') {
      ++depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return len;
}

Expected<std::string, BiError> validate_single_statement(std::string_view text) {
  if (text.size() > kMaxStatementBytes) {
    return std::unexpected(
        refuse(fmt::format("requête trop longue ({} octets, maximum {})", text.size(), kMaxStatementBytes)));
  }
  const std::string view = engine_view(text);
  const std::string_view t = view;
  bool seen_token = false;
  bool terminator_seen = false;
  std::size_t cut = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < t.size()) {
    pos = skip_blanks_and_comments(t, pos);
    if (pos >= t.size()) break;
    const auto b = static_cast<unsigned char>(t[pos]);
    if (b == ';') {
      if (cut == std::string_view::npos) cut = pos;
      terminator_seen = true;
      ++pos;
      continue;
    }
    if (terminator_seen) return std::unexpected(refuse("une seule instruction SQL est acceptée par requête"));
    seen_token = true;
    if (b == '"') {
      pos = skip_quoted(t, pos, '"', false);
    } else if (b == '\'') {
      bool escape = false;
      if (pos > 0 && (t[pos - 1] == 'E' || t[pos - 1] == 'e')) {
        escape = pos - 1 == 0 || is_opening_boundary(static_cast<unsigned char>(t[pos - 2]));
      }
      pos = skip_quoted(t, pos, '\'', escape);
    } else if (b == '$' && (pos == 0 || is_opening_boundary(static_cast<unsigned char>(t[pos - 1])))) {
      const std::size_t dlen = dollar_delimiter_length(t, pos);
      if (dlen == 0) {
        ++pos;
      } else {
        const std::string_view delim = t.substr(pos, dlen);
        const auto close = t.find(delim, pos + dlen);
        pos = close == std::string_view::npos ? t.size() : close + dlen;
      }
    } else {
      ++pos;
    }
  }
  if (!seen_token) return std::unexpected(refuse("la requête SQL est vide"));
  const std::string_view stmt = cut == std::string_view::npos ? t : t.substr(0, cut);
  return vx::trimmed(stmt);
}

Expected<void, BiError> ensure_read_only(std::string_view statement) {
  const std::string view = engine_view(statement);
  const std::string_view s = view;
  std::size_t pos = skip_blanks_and_comments(s, 0);
  std::size_t end = pos;
  while (end < s.size() && is_ascii_alpha(static_cast<unsigned char>(s[end]))) ++end;
  bool keyword = true;
  if (end < s.size()) {
    const auto next = static_cast<unsigned char>(s[end]);
    if (is_ascii_digit(next) || next == '_' || next >= 0x80) keyword = false;
  }
  std::string word(s.substr(pos, end - pos));
  for (auto& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (!keyword || (word != "SELECT" && word != "WITH")) {
    return std::unexpected(refuse("seules les requêtes de lecture (SELECT ou WITH) sont acceptées"));
  }
  const std::string lower = ascii_lower(s);
  for (auto name : kForbiddenFunctions) {
    if (lower.find(name) != std::string::npos) {
      return std::unexpected(
          refuse(fmt::format("la fonction « {} » n'est pas autorisée dans une requête d'analyse", name)));
    }
  }
  if (auto name = refused_call(s)) {
    return std::unexpected(
        refuse(fmt::format("la fonction « {} » n'est pas autorisée dans une requête d'analyse", *name)));
  }
  return {};
}

}  // namespace vx::bi
