#include "postel/net/screen.hpp"

#include <strings.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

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

// Calls `at(i)` at every position from `from` on outside quoted strings (a quoted string is
// skipped whole, quotes included; a backslash in it takes the next byte along, as the library
// reads it); false as soon as a call is.
template <class At>
bool each_outside_quotes(std::string_view s, std::size_t from, At at) {
  bool quoted = false;
  for (std::size_t i = from; i < s.size(); ++i) {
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
    if (!at(i)) return false;
  }
  return true;
}

// Calls `at(i)` at every position outside quoted strings that starts a word (the line's start or
// after a space or one of `openers`); false as soon as a call is.
template <class At>
bool each_word_start_outside_quotes(std::string_view s, std::string_view openers, At at) {
  return each_outside_quotes(s, 0, [&](std::size_t i) {
    const bool starts_word = i == 0 || s[i - 1] == ' ' || openers.find(s[i - 1]) != std::string_view::npos;
    return !starts_word || at(i);
  });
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words after which the library reads a status response (text, with a response code first).
bool is_status_word(std::string_view w) {
  for (std::string_view status : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
    if (equal_ignoring_ascii_case(w, status)) return true;
  }
  return false;
}

std::string_view first_word(std::string_view s) { return s.substr(0, s.find(' ')); }

// Where the response code of a status line starts ("* OK [", "<tag> NO [", "+ ["); npos when it
// has none. A line of no known shape is parsed by nothing, but its first bracket is judged as a
// code all the same.
std::size_t code_start(std::string_view line) {
  std::size_t at = 0;
  if (line.starts_with("+")) {
    at = line.size() > 1 && line[1] == ' ' ? 2 : 1;
  } else {
    const std::size_t sp = line.find(' ');
    const std::string_view status = sp == std::string_view::npos ? std::string_view() : first_word(line.substr(sp + 1));
    if (!is_status_word(status)) return line.find('[');
    at = sp + 2 + status.size();
  }
  return at < line.size() && line[at] == '[' ? at : std::string_view::npos;
}

}  // namespace

std::string canonical_imap_line(std::string_view s, bool continues) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  if (!continues) {
    while (i < s.size() && is_blank(s[i])) ++i;
  }
  bool quoted = false;
  bool blank = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      out.push_back(c);
      if (c == '\\' && i + 1 < s.size()) out.push_back(s[++i]);
      else if (c == '"') quoted = false;
      continue;
    }
    if (is_blank(c)) {
      blank = true;
      continue;
    }
    if (blank) {
      const bool after_open = !out.empty() && (out.back() == '(' || out.back() == '[');
      if (!after_open && c != ')' && c != ']') out.push_back(' ');
      blank = false;
    }
    out.push_back(c);
    if (c == '"') quoted = true;
  }
  return out;
}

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

void ServerScreen::command_sent() {
  answer_bytes_ = 0;
  badcharset_ = false;
  capabilities_seen_ = false;
}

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
  std::string_view eol = "\n";
  if (!content.empty() && content.back() == '\r') {
    content.remove_suffix(1);
    eol = "\r\n";
  }
  if (content.find('\0') != std::string_view::npos) return refuse("server line holds a NUL byte", true);
  std::string passed;
  const bool ok = protocol_ == Protocol::Imap ? imap_line(content, passed) : smtp_line(content, passed);
  if (!ok) return false;
  if (!dropping_) {
    if (literal_left_ == 0 && !in_response_) last_line_ = passed.substr(0, 512);
    out += passed;
    out += eol;
    if (!count_answer(line_.size())) return false;
  }
  if (!in_response_) dropping_ = false;
  line_.clear();
  return true;
}

bool ServerScreen::smtp_line(std::string_view content, std::string& passed) {
  passed.assign(content);
  std::replace(passed.begin(), passed.end(), '\t', ' ');
  if (passed.find('\r') != std::string::npos) return refuse("server line holds a CR before its end", true);
  // Three digits, then a space, a dash or the line's end. The library takes a line it cannot read
  // as a reply for one still going on, and waits for the rest until the time limit.
  const std::string_view c = passed;
  const bool reply = c.size() >= 3 && is_digit(c[0]) && is_digit(c[1]) && is_digit(c[2]) &&
                     (c.size() == 3 || c[3] == ' ' || c[3] == '-');
  if (!reply) return refuse("server line is not an SMTP reply", true);
  return true;
}

bool ServerScreen::imap_line(std::string_view content, std::string& passed) {
  const bool first = !in_response_;
  passed = canonical_imap_line(content, !first);
  const std::string_view line = passed;
  // A line going on after a literal belongs to untagged data: status responses hold none.
  bool data = !first;
  if (first) {
    in_fetch_ = false;
    dropping_ = false;
    depth_ = 0;
    data_ = Data::Other;
    if (line.starts_with("* ")) {
      std::string_view word;
      if (!number_fits(line, word)) return refuse("message number over 32 bits", true);
      if (word.empty()) word = first_word(line.substr(2));
      if (equal_ignoring_ascii_case(word, "LIST") || equal_ignoring_ascii_case(word, "LSUB")) data_ = Data::List;
      if (equal_ignoring_ascii_case(word, "STATUS")) data_ = Data::Status;
      if (equal_ignoring_ascii_case(word, "SEARCH")) data_ = Data::Search;
      if (equal_ignoring_ascii_case(word, "CAPABILITY")) capabilities_seen_ = true;
      if (equal_ignoring_ascii_case(word, "FETCH")) {
        in_fetch_ = true;
        const std::uint32_t n = leading_number(line);
        const bool in_set = filter_any_number_ || (n >= fetch_first_ && n <= fetch_last_);
        dropping_ = !(in_set && fetch_kept_ < fetch_count_);
        if (!dropping_) ++fetch_kept_;
      }
      data = !is_status_word(first_word(line.substr(2)));
    }
  }
  const bool greeting = std::exchange(greeting_, false);
  in_response_ = false;
  if (!dropping_) {
    if (!flag_lists_are_sound(line)) return refuse("malformed flag list", true);
    if (in_fetch_ && !uids_fit(line)) return refuse("message number over 32 bits", true);
  }
  if (data) {
    if (!dropping_ && !data_rules(line, first)) return false;
    return imap_data_line(line);
  }
  // The tagged line ends the answer: one to CAPABILITY must have brought its list.
  if (first && want_capabilities_ && !capabilities_seen_ && !line.starts_with("*") && !line.starts_with("+"))
    return refuse("answer to CAPABILITY without the capability list", true);
  return imap_status_line(line, greeting);
}

namespace {

// Every number of `s` (a run of digits standing as a word) that is longer than 32 bits; the
// number after the word `except` (HIGHESTMODSEQ) is not looked at.
bool numbers_fit(std::string_view s, std::string_view except = {}) {
  bool skip_next = false;
  return each_word_start_outside_quotes(s, "([", [&](std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    const bool number =
        j > i && (j == s.size() || s[j] == ' ' || s[j] == ')' || s[j] == ']' || s[j] == ':' || s[j] == ',');
    if (!number) {
      skip_next =
          !except.empty() && word_at(s, i, except) && i + except.size() < s.size() && s[i + except.size()] == ' ';
      return true;
    }
    if (std::exchange(skip_next, false)) return true;
    if (j - i > 10) return false;
    std::uint64_t n = 0;
    for (std::size_t k = i; k < j; ++k) n = n * 10 + static_cast<std::uint64_t>(s[k] - '0');
    return n <= 0xFFFFFFFFull;
  });
}

// The numbers of a UID set (1:3,7) after the word that starts it, for COPYUID: each must fit.
bool set_numbers_fit(std::string_view s) {
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (char c : s) {
    if (is_digit(c)) {
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      if (++digits > 10 || n > 0xFFFFFFFFull) return false;
    } else {
      n = 0;
      digits = 0;
    }
  }
  return true;
}

}  // namespace

// The rules of LIST, STATUS and SEARCH responses (the library frees a STATUS list it never made,
// reads numbers over 32 bits modulo 2^32).
bool ServerScreen::data_rules(std::string_view line, bool first) {
  switch (data_) {
    case Data::List: {
      if (!first) return true;
      // "* LIST (flags) ..."
      const std::size_t open = line.find('(');
      if (open != std::string_view::npos && open <= 8 && !is_flag_list(line.substr(open)))
        return refuse("malformed flag list", true);
      return true;
    }
    case Data::Status: {
      // The list is the last parenthesised group: "... (MESSAGES 3 UNSEEN 1)"; "()" holds nothing.
      if (line.ends_with("()")) return refuse("STATUS response without its list", true);
      const std::size_t open = line.rfind('(');
      if (open != std::string_view::npos && !numbers_fit(line.substr(open), "HIGHESTMODSEQ"))
        return refuse("message number over 32 bits", true);
      return true;
    }
    case Data::Search:
      if (!numbers_fit(first ? line.substr(std::min<std::size_t>(line.size(), 9)) : line, "MODSEQ"))
        return refuse("message number over 32 bits", true);
      return true;
    default: return true;
  }
}

// Untagged data: parentheses counted across the response, and a "{" only as the literal "{N}" that
// ends the line (the library reads "{N} x", "{ N }" or "{-N}" as literals of its own making).
bool ServerScreen::imap_data_line(std::string_view line) {
  bool ok = true;  // false once refused; the walk also stops at the literal ending the line
  const bool walked = each_outside_quotes(line, 0, [&](std::size_t i) {
    const char c = line[i];
    if (c == '(') {
      if (++depth_ > kMaxImapNesting && !dropping_) {
        ok = refuse(fmt::format("parentheses nested deeper than {}", kMaxImapNesting), true);
        return false;
      }
    } else if (c == ')') {
      if (depth_ > 0) --depth_;
    } else if (c == '{') {
      std::size_t j = i + 1;
      while (j < line.size() && is_digit(line[j])) ++j;
      const std::size_t digits = j - i - 1;
      if (digits == 0 || j + 1 != line.size() || line[j] != '}') {
        if (!dropping_) ok = refuse("server literal the mail library would misread", true);
        return dropping_;
      }
      ok = literal_at_end(line.substr(i + 1, digits));
      return false;
    }
    return true;
  });
  return walked || ok;
}

// The literal of `digits` bytes that ends the current line: its bytes come next.
bool ServerScreen::literal_at_end(std::string_view digits) {
  const auto too_large = [] { return fmt::format("server literal larger than {} bytes", kMaxImapLiteral); };
  if (digits.size() > 19) return refuse(too_large(), false);
  std::uint64_t n = 0;
  for (char d : digits) n = n * 10 + static_cast<std::uint64_t>(d - '0');
  if (n > kMaxImapLiteral) return refuse(too_large(), false);
  literal_left_ = n;
  in_response_ = true;
  return true;
}

// A status response, a tagged line or a continuation request: text, with at most one response code
// in brackets first, which is all the library parses of it.
bool ServerScreen::imap_status_line(std::string_view line, bool greeting) {
  const std::size_t start = code_start(line);
  if (start == std::string_view::npos) return true;
  std::size_t name_end = start + 1;
  while (name_end < line.size() && is_atom_char(line[name_end])) ++name_end;
  const std::string_view name = line.substr(start + 1, name_end - start - 1);
  int depth = 0;
  std::size_t end = std::string_view::npos;
  bool ok = true;  // false once refused; the walk also stops at the code's end
  const bool walked = each_outside_quotes(line, start + 1, [&](std::size_t i) {
    switch (line[i]) {
      case '{': ok = refuse("server literal inside a response code", true); return false;
      case '(':
        if (++depth <= kMaxImapNesting) return true;
        ok = refuse(fmt::format("parentheses nested deeper than {}", kMaxImapNesting), true);
        return false;
      case ')':
        if (depth > 0) --depth;
        return true;
      case ']':
        if (depth > 0) return true;
        end = i;
        return false;
      default: return true;
    }
  });
  if (!walked && !ok) return false;
  // The library copies the text of these two codes, and has none to copy.
  const bool textless = end != std::string_view::npos && end + 1 == line.size();
  if (textless && (equal_ignoring_ascii_case(name, "ALERT") || equal_ignoring_ascii_case(name, "PARSE")))
    return refuse("response code without text", true);
  if ((equal_ignoring_ascii_case(name, "COPYUID") || equal_ignoring_ascii_case(name, "APPENDUID")) &&
      !set_numbers_fit(line.substr(name_end, end == std::string_view::npos ? std::string_view::npos : end - name_end)))
    return refuse("message number over 32 bits", true);
  const bool badcharset = equal_ignoring_ascii_case(name, "BADCHARSET");
  // Either list in the greeting, or a second BADCHARSET list in one answer, is freed twice by the
  // library.
  if (greeting && (badcharset || equal_ignoring_ascii_case(name, "PERMANENTFLAGS")))
    return refuse("list code in the greeting", true);
  if (badcharset && std::exchange(badcharset_, true)) return refuse("second BADCHARSET code in one answer", true);
  return true;
}

}  // namespace vx::postel
