#include "bi/sql/admission.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "bi/errors.hpp"

namespace vx::bi {

namespace {

constexpr std::array<std::string_view, 5> kForbiddenFunctions{"enable_logging", "disable_logging", "write_log",
                                                              "truncate_duckdb_logs", "duckdb_secrets"};

// Table functions that run SQL text built at run time, where no name scan can see it: refused as
// calls (the name, bare or quoted, in any case, followed by an opening parenthesis).
constexpr std::array<std::string_view, 3> kDynamicSqlFunctions{"query", "query_table", "json_execute_serialized_sql"};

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

// Skips blanks and comments from `pos`.
std::size_t skip_blanks_and_comments(std::string_view t, std::size_t pos) {
  while (pos < t.size()) {
    const auto b = static_cast<unsigned char>(t[pos]);
    if (is_blank(b)) {
      ++pos;
    } else if (b == '-' && pos + 1 < t.size() && t[pos + 1] == '-') {
      auto nl = t.find('\n', pos);
      pos = nl == std::string_view::npos ? t.size() : nl;
    } else if (b == '/' && pos + 1 < t.size() && t[pos + 1] == '*') {
      pos = skip_block_comment(t.data(), t.size(), pos);
    } else {
      break;
    }
  }
  return pos;
}

// The first function of kDynamicSqlFunctions that the statement calls, if any. The scan skips
// literals and comments the way validate_single_statement does, so "SELECT 'query(1)'" or a
// column named query are not calls.
std::optional<std::string_view> dynamic_sql_call(std::string_view t) {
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
    for (auto f : kDynamicSqlFunctions) {
      if (name == f) return f;
    }
  }
  return std::nullopt;
}

}  // namespace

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

Expected<std::string, BiError> validate_single_statement(std::string_view t) {
  if (t.size() > kMaxStatementBytes) {
    return std::unexpected(
        refuse(fmt::format("requête trop longue ({} octets, maximum {})", t.size(), kMaxStatementBytes)));
  }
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

Expected<void, BiError> ensure_read_only(std::string_view s) {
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
  if (auto name = dynamic_sql_call(s)) {
    return std::unexpected(
        refuse(fmt::format("la fonction « {} » n'est pas autorisée dans une requête d'analyse", *name)));
  }
  return {};
}

}  // namespace vx::bi
