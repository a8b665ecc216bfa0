#include "postel/net/screen.hpp"

#include <strings.h>

#include <fmt/format.h>

namespace vx::postel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// IMAP atom characters: any byte but the atom specials and controls (8-bit bytes pass, as the
// servers that send them in keywords expect).
bool is_atom_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c == 0x7F) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']': return false;
    default: return true;
  }
}

bool word_at(std::string_view s, std::size_t i, std::string_view word) {
  return s.size() - i >= word.size() && strncasecmp(s.data() + i, word.data(), word.size()) == 0;
}

// Calls `at(i)` at every position outside quoted strings that starts a word (the line's start or
// after a space or one of `openers`); false as soon as a call is.
template <class At>
bool each_word_start_outside_quotes(std::string_view s, std::string_view openers, At at) {
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    const bool starts_word = i == 0 || s[i - 1] == ' ' || openers.find(s[i - 1]) != std::string_view::npos;
    if (starts_word && !at(i)) return false;
  }
  return true;
}

// Where each "FLAGS (" or "PERMANENTFLAGS (" outside quoted strings starts its list; false when one
// of those lists is malformed.
bool flag_lists_are_sound(std::string_view s) {
  return each_word_start_outside_quotes(s, "([", [s](std::size_t i) {
    std::size_t len = 0;
    if (word_at(s, i, "PERMANENTFLAGS ")) len = 15;
    else if (word_at(s, i, "FLAGS ")) len = 6;
    if (len == 0 || i + len >= s.size() || s[i + len] != '(') return true;
    return is_flag_list(s.substr(i + len));
  });
}

// Whether every "UID <number>" outside quoted strings has a number that fits 32 bits (at most ten
// digits): the library reads a longer one modulo 2^32, that is as another message's.
bool uids_fit(std::string_view s) {
  return each_word_start_outside_quotes(s, "(", [s](std::size_t i) {
    if (!word_at(s, i, "UID ")) return true;
    std::size_t j = i + 4, digits = 0;
    std::uint64_t n = 0;
    while (j < s.size() && is_digit(s[j])) {
      if (++digits > 10) return false;
      n = n * 10 + static_cast<std::uint64_t>(s[j] - '0');
      ++j;
    }
    return n <= 0xFFFFFFFFull;
  });
}

// The responses in which the library reads a literal: untagged data (FETCH, LIST, STATUS …). A
// status response (OK, NO, BAD, BYE, PREAUTH), a tagged line and a continuation request end in
// text, where "{N}" is only text and the bytes after it are the next line.
bool may_hold_literals(std::string_view content) {
  if (!content.starts_with("* ")) return false;
  std::string_view word = content.substr(2);
  word = word.substr(0, word.find(' '));
  for (std::string_view status : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
    if (word.size() == status.size() && strncasecmp(word.data(), status.data(), status.size()) == 0) return false;
  }
  return true;
}

// "* <number> ..." with a number that fits 32 bits, or no number at all.
bool number_fits(std::string_view content, std::string_view& word) {
  std::size_t i = 2;
  std::uint64_t n = 0;
  std::size_t digits = 0;
  while (i < content.size() && is_digit(content[i])) {
    n = n * 10 + static_cast<std::uint64_t>(content[i] - '0');
    if (++digits > 10) return false;
    ++i;
  }
  if (digits == 0) {
    word = {};
    return true;
  }
  if (n > 0xFFFFFFFFull) return false;
  std::string_view rest = content.substr(i);
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  word = rest.substr(0, rest.find(' '));
  return true;
}

std::uint32_t leading_number(std::string_view content) {
  std::uint64_t n = 0;
  for (std::size_t i = 2; i < content.size() && is_digit(content[i]); ++i)
    n = n * 10 + static_cast<std::uint64_t>(content[i] - '0');
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool is_flag_list(std::string_view s) {
  if (s.empty() || s[0] != '(') return false;
  std::size_t i = 1;
  if (i < s.size() && s[i] == ')') return true;
  for (;;) {
    if (i < s.size() && s[i] == '\\') {
      ++i;
      if (i < s.size() && s[i] == '*') {
        ++i;
      } else {
        const std::size_t start = i;
        while (i < s.size() && is_atom_char(s[i])) ++i;
        if (i == start) return false;
      }
    } else {
      const std::size_t start = i;
      while (i < s.size() && is_atom_char(s[i])) ++i;
      if (i == start) return false;
    }
    if (i >= s.size()) return false;
    if (s[i] == ')') return true;
    if (s[i] != ' ') return false;
    ++i;
  }
}

bool ServerScreen::refuse(std::string why, bool unparsable) {
  if (why_.empty()) {
    why_ = std::move(why);
    unparsable_ = unparsable;
  }
  line_.clear();
  return false;
}

bool ServerScreen::count_answer(std::size_t n) {
  answer_bytes_ += n;
  const std::uint64_t cap = protocol_ == Protocol::Imap ? kMaxImapAnswer : kMaxSmtpAnswer;
  if (answer_bytes_ > cap) return refuse(fmt::format("server answer larger than {} bytes", cap), false);
  return true;
}

void ServerScreen::command_sent() { answer_bytes_ = 0; }

void ServerScreen::expect_fetch(std::uint32_t first, std::uint32_t last, std::size_t count) {
  filter_any_number_ = false;
  fetch_first_ = first;
  fetch_last_ = last;
  fetch_count_ = count;
  fetch_kept_ = 0;
}

void ServerScreen::expect_fetch_any_number(std::size_t count) {
  filter_any_number_ = true;
  fetch_count_ = count;
  fetch_kept_ = 0;
}

void ServerScreen::expect_no_fetch() { expect_fetch(1, 0, 0); }

bool ServerScreen::feed(std::string_view bytes, std::string& out) {
  if (refused()) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (literal_left_ > 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(literal_left_, bytes.size() - i));
      if (!dropping_) {
        out.append(bytes.substr(i, take));
        if (!count_answer(take)) return false;
      }
      literal_left_ -= take;
      i += take;
      continue;
    }
    const std::size_t nl = bytes.find('\n', i);
    const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (line_.size() + (end - i) > kMaxServerLine) {
      return refuse(fmt::format("server line longer than {} bytes", kMaxServerLine), false);
    }
    line_.append(bytes.substr(i, end - i));
    i = end;
    if (nl == std::string_view::npos) break;
    if (!line_end(out)) return false;
  }
  return true;
}

bool ServerScreen::line_end(std::string& out) {
  std::string_view content = line_;
  content.remove_suffix(1);  // the LF
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  if (content.find('\0') != std::string_view::npos) return refuse("server line holds a NUL byte", true);
  const bool ok = protocol_ == Protocol::Imap ? imap_line(content, out) : smtp_line(content);
  if (!ok) return false;
  if (!dropping_) {
    if (literal_left_ == 0 && !in_response_) last_line_ = std::string(content.substr(0, 512));
    out += line_;
    if (!count_answer(line_.size())) return false;
  }
  if (!in_response_) dropping_ = false;
  line_.clear();
  return true;
}

bool ServerScreen::smtp_line(std::string_view content) {
  if (content.find('\r') != std::string_view::npos) return refuse("server line holds a CR before its end", true);
  // Three digits, then a space, a dash or the line's end. The library takes a line it cannot read
  // as a reply for one still going on, and waits for the rest until the time limit.
  const bool reply = content.size() >= 3 && is_digit(content[0]) && is_digit(content[1]) && is_digit(content[2]) &&
                     (content.size() == 3 || content[3] == ' ' || content[3] == '-');
  if (!reply) return refuse("server line is not an SMTP reply", true);
  return true;
}

bool ServerScreen::imap_line(std::string_view content, std::string& out) {
  (void)out;
  if (!in_response_) {
    in_fetch_ = false;
    literals_ = may_hold_literals(content);
  }
  if (!in_response_ && content.starts_with("* ")) {
    std::string_view word;
    if (!number_fits(content, word)) return refuse("message number over 32 bits", true);
    if (!word.empty() && strncasecmp(word.data(), "FETCH", 5) == 0 && word.size() == 5) {
      in_fetch_ = true;
      const std::uint32_t n = leading_number(content);
      const bool in_set = filter_any_number_ || (n >= fetch_first_ && n <= fetch_last_);
      dropping_ = !(in_set && fetch_kept_ < fetch_count_);
      if (!dropping_) ++fetch_kept_;
    } else {
      dropping_ = false;
    }
  }
  if (!dropping_ && !flag_lists_are_sound(content)) return refuse("malformed flag list", true);
  if (!dropping_ && in_fetch_ && !uids_fit(content)) return refuse("message number over 32 bits", true);
  // A literal announced at the end: "{N}" or "{N+}".
  in_response_ = false;
  std::string_view t = content;
  if (literals_ && !t.empty() && t.back() == '}') {
    t.remove_suffix(1);
    if (!t.empty() && t.back() == '+') t.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < t.size() && is_digit(t[t.size() - 1 - digits])) ++digits;
    if (digits > 0 && digits < t.size() && t[t.size() - 1 - digits] == '{') {
      if (digits > 19) return refuse(fmt::format("server literal larger than {} bytes", kMaxImapLiteral), false);
      std::uint64_t n = 0;
      for (char c : t.substr(t.size() - digits)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      if (n > kMaxImapLiteral)
        return refuse(fmt::format("server literal larger than {} bytes", kMaxImapLiteral), false);
      literal_left_ = n;
      in_response_ = true;
    }
  }
  return true;
}

}  // namespace vx::postel
