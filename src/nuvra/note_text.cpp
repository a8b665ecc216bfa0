#include "nuvra/note_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

namespace {

// ---- characters ----------------------------------------------------------------------------

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

void append_utf8(std::string& out, char32_t c) {
  std::array<char, 4> buf{};
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf.data(), n, 4, static_cast<UChar32>(c), error);
  if (error) return;
  out.append(buf.data(), static_cast<std::size_t>(n));
}

// The character ending just before `at` and the one starting at `at` (a space outside the text).
char32_t char_before(std::string_view s, std::size_t at) {
  if (at == 0) return U' ';
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_PREV(s.data(), 0, i, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}
char32_t char_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return U' ';
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
  U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_space_char(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U' ' ||
         u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}
bool is_punct_char(char32_t c) {
  if (c < 0x80) return is_ascii_punct(static_cast<char>(c));
  return u_ispunct(static_cast<UChar32>(c)) != 0;
}

// What a JavaScript trim() removes: white space, line ends and the byte-order mark.
std::string_view js_trim(std::string_view s) {
  for (;;) {
    const auto before = s.size();
    s = trim_white_space(s);
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    if (s.ends_with("\xEF\xBB\xBF")) s.remove_suffix(3);
    if (s.size() == before) return s;
  }
}

// ---- character references ------------------------------------------------------------------

struct NamedEntity {
  std::string_view name;
  char32_t c;
};
// The references notes use; any other name stays as typed.
constexpr std::array<NamedEntity, 32> kEntities{{
    {"amp", U'&'},        {"lt", U'<'},          {"gt", U'>'},          {"quot", U'"'},        {"apos", U'\''},
    {"nbsp", U'\u00A0'},  {"copy", U'\u00A9'},   {"reg", U'\u00AE'},    {"deg", U'\u00B0'},    {"laquo", U'\u00AB'},
    {"raquo", U'\u00BB'}, {"hellip", U'\u2026'}, {"mdash", U'\u2014'},  {"ndash", U'\u2013'},  {"euro", U'\u20AC'},
    {"times", U'\u00D7'}, {"eacute", U'\u00E9'}, {"egrave", U'\u00E8'}, {"ecirc", U'\u00EA'},  {"agrave", U'\u00E0'},
    {"acirc", U'\u00E2'}, {"ccedil", U'\u00E7'}, {"ocirc", U'\u00F4'},  {"ucirc", U'\u00FB'},  {"ugrave", U'\u00F9'},
    {"icirc", U'\u00EE'}, {"iuml", U'\u00EF'},   {"oelig", U'\u0153'},  {"Eacute", U'\u00C9'}, {"rsquo", U'\u2019'},
    {"lsquo", U'\u2018'}, {"shy", U'\u00AD'},
}};

// A reference at s[at] ('&'): its character and length, or none.
std::optional<std::pair<char32_t, std::size_t>> read_entity(std::string_view s, std::size_t at) {
  const auto semi = s.find(';', at + 1);
  if (semi == std::string_view::npos || semi - at > 33) return std::nullopt;
  const std::string_view body = s.substr(at + 1, semi - at - 1);
  if (body.empty()) return std::nullopt;
  const std::size_t len = semi - at + 1;
  if (body.front() == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > (hex ? 6U : 7U)) return std::nullopt;
    std::uint32_t v = 0;
    for (char d : digits) {
      int x = -1;
      if (d >= '0' && d <= '9') x = d - '0';
      else if (hex && d >= 'a' && d <= 'f') x = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F') x = d - 'A' + 10;
      if (x < 0) return std::nullopt;
      v = v * (hex ? 16U : 10U) + static_cast<std::uint32_t>(x);
    }
    const bool valid = v != 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
    return std::pair{valid ? static_cast<char32_t>(v) : U'\uFFFD', len};
  }
  for (const auto& e : kEntities) {
    if (e.name == body) return std::pair{e.c, len};
  }
  return std::nullopt;
}

// ---- inline content ------------------------------------------------------------------------

// A piece of inline text: plain text, or a run of emphasis marks waiting to be paired.
struct Piece {
  std::string text;
  char mark = 0;  // '*', '_' or '~' for a run of marks
  std::size_t count = 0;
  std::size_t original = 0;
  bool can_open = false;
  bool can_close = false;
};

// Pairs the runs of marks as CommonMark does and drops those paired; the rest stay text. The
// marks that may still open wait on a stack; a closer that finds no opener leaves a floor below
// which closers like it look no more, so the pairing stays near linear.
bool odd_match(const Piece& o, const Piece& c) {
  return c.mark != '~' && (o.can_close || c.can_open) && (o.original + c.original) % 3 == 0 &&
         (o.original % 3 != 0 || c.original % 3 != 0);
}

std::size_t floor_slot(const Piece& c) {
  const std::size_t mark = c.mark == '*' ? 0 : c.mark == '_' ? 1 : 2;
  return (mark * 3 + c.original % 3) * 2 + (c.can_open ? 1 : 0);
}

std::string resolve_emphasis(std::vector<Piece>& pieces) {
  std::vector<std::size_t> openers;
  std::array<std::size_t, 18> floors{};
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    Piece& c = pieces[at];
    if (c.mark == 0) continue;
    if (c.can_close) {
      const std::size_t slot = floor_slot(c);
      while (c.count > 0) {
        std::size_t k = openers.size();
        bool found = false;
        while (k > floors[slot]) {
          --k;
          const Piece& o = pieces[openers[k]];
          if (o.mark == c.mark && !odd_match(o, c)) {
            found = true;
            break;
          }
        }
        if (!found) {
          floors[slot] = openers.size();
          break;
        }
        Piece& o = pieces[openers[k]];
        const std::size_t use = c.mark == '~' ? 2 : (o.count >= 2 && c.count >= 2 ? 2 : 1);
        o.count -= use;
        c.count -= use;
        // The marks between the two can no longer pair.
        openers.resize(o.count == 0 ? k : k + 1);
        for (auto& f : floors) f = std::min(f, openers.size());
      }
    }
    if (c.can_open && c.count > 0) openers.push_back(at);
  }
  std::string out;
  for (const auto& p : pieces) {
    if (p.mark == 0) out += p.text;
    else out.append(p.count, p.mark);
  }
  return out;
}

// The bytes where inline markup may start; any other byte is plain text.
struct MarkupStarts {
  std::array<bool, 256> at{};
  constexpr MarkupStarts() {
    for (char c : std::string_view("\\\n&`[!<*_~")) at[static_cast<unsigned char>(c)] = true;
  }
  bool has(char c) const { return at[static_cast<unsigned char>(c)]; }
};
constexpr MarkupStarts kMarkupStarts;

class Inline {
 public:
  explicit Inline(std::string_view src) : s_(src) {}

  std::string text() {
    std::string pending;
    // Where the text after the last piece of markup starts: a line end takes the spaces before it
    // from that text only.
    std::size_t plain_from = 0;
    auto flush = [&] {
      if (!pending.empty()) pieces_.push_back(Piece{std::move(pending)});
      pending.clear();
      plain_from = 0;
    };
    auto markup = [&] { plain_from = pending.size(); };
    std::size_t i = 0;
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == '\\' && i + 1 < s_.size() && is_ascii_punct(s_[i + 1])) {
        pending += s_[i + 1];
        markup();
        i += 2;
      } else if (c == '\\' && i + 1 < s_.size() && s_[i + 1] == '\n') {
        pending += '\n';
        i = skip_spaces(i + 2);
      } else if (c == '\n') {
        while (pending.size() > plain_from && pending.back() == ' ') pending.pop_back();
        pending += '\n';
        i = skip_spaces(i + 1);
      } else if (c == '&') {
        if (auto e = read_entity(s_, i)) {
          append_utf8(pending, e->first);
          markup();
          i += e->second;
        } else {
          pending += c;
          ++i;
        }
      } else if (c == '`') {
        i = code_span(i, pending);
        markup();
      } else if (auto w = wikilink(i)) {
        pending += w->first;
        markup();
        i = w->second;
      } else if (c == '!' && i + 1 < s_.size() && s_[i + 1] == '[') {
        if (auto l = link(i + 1)) {
          pending.append(s_.substr(i + 2, l->label_end - i - 2));  // an image: its description as typed
          markup();
          i = l->end;
        } else {
          pending += c;
          ++i;
        }
      } else if (c == '[') {
        if (auto l = link(i)) {
          pending += Inline(s_.substr(i + 1, l->label_end - i - 1)).text();
          markup();
          i = l->end;
        } else {
          pending += c;
          ++i;
        }
      } else if (c == '<') {
        const std::size_t before = pending.size();
        i = autolink(i, pending);
        if (pending.size() != before + 1) markup();
      } else if (c == '*' || c == '_' || c == '~') {
        flush();
        i = marks(i, pending);
      } else {
        // Plain text up to the next byte that may open markup, in one piece.
        std::size_t j = i + 1;
        while (j < s_.size() && !kMarkupStarts.has(s_[j])) ++j;
        pending.append(s_.substr(i, j - i));
        i = j;
      }
    }
    flush();
    return resolve_emphasis(pieces_);
  }

 private:
  struct Link {
    std::size_t label_end;  // the ']' closing the text
    std::size_t end;        // past the ')'
  };

  std::size_t skip_spaces(std::size_t i) const {
    while (i < s_.size() && s_[i] == ' ') ++i;
    return i;
  }

  std::size_t run_at(std::size_t i, char c) const {
    std::size_t n = 0;
    while (i + n < s_.size() && s_[i + n] == c) ++n;
    return n;
  }

  // A code span opened by the backticks at i; unmatched backticks are text.
  std::size_t code_span(std::size_t i, std::string& out) const {
    const std::size_t n = run_at(i, '`');
    std::size_t at = i + n;
    while (at < s_.size()) {
      const auto next = s_.find('`', at);
      if (next == std::string_view::npos) break;
      const std::size_t m = run_at(next, '`');
      if (m == n) {
        std::string code(s_.substr(i + n, next - i - n));
        std::replace(code.begin(), code.end(), '\n', ' ');
        if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
            code.find_first_not_of(' ') != std::string::npos) {
          code = code.substr(1, code.size() - 2);
        }
        out += code;
        return next + m;
      }
      at = next + m;
    }
    out.append(n, '`');
    return i + n;
  }

  // Past the code span starting at i, or i + 1 when the backticks open none.
  std::size_t skip_code(std::size_t i) const {
    std::string ignored;
    const std::size_t n = run_at(i, '`');
    const std::size_t end = code_span(i, ignored);
    return end == i + n && ignored == std::string(n, '`') ? i + n : end;
  }

  // A wikilink or an embed at i: the text it shows and where it ends.
  std::optional<std::pair<std::string, std::size_t>> wikilink(std::size_t i) const {
    std::size_t start = i;
    const bool embed = s_[start] == '!';
    if (embed) ++start;
    if (!s_.substr(start).starts_with("[[")) return std::nullopt;
    const auto close = s_.find("]]", start + 2);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = s_.substr(start + 2, close - start - 2);
    if (inner.find_first_of("[]\n") != std::string_view::npos) return std::nullopt;
    const auto parts = split_wikilink(inner);
    if (parts.target.empty() && parts.heading.empty()) return std::nullopt;
    std::string shown;
    if (embed && names_attachment(parts.target)) {
      // an embedded file shows no words
    } else if (!parts.label.empty()) {
      shown = parts.label;
    } else if (!parts.heading.empty()) {
      shown = parts.target.empty() ? std::string(parts.heading)
                                   : std::string(parts.target) + " \xE2\x80\xBA " + std::string(parts.heading);
    } else {
      shown = parts.target;
    }
    return std::pair{std::move(shown), close + 2};
  }

  // An inline link whose text opens at s_[i] ('['): [text](address "title").
  std::optional<Link> link(std::size_t i) const {
    int depth = 1;
    std::size_t j = i + 1;
    const std::size_t limit = std::min(s_.size(), i + kMaxLinkLabelBytes);
    while (j < limit) {
      const char c = s_[j];
      if (c == '\\' && j + 1 < s_.size()) {
        j += 2;
        continue;
      }
      if (c == '`') {
        j = skip_code(j);
        continue;
      }
      if (c == '[') ++depth;
      else if (c == ']' && --depth == 0) break;
      ++j;
    }
    if (j >= limit || s_[j] != ']') return std::nullopt;
    const std::size_t label_end = j;
    if (label_end + 1 >= s_.size() || s_[label_end + 1] != '(') return std::nullopt;
    auto end = destination(label_end + 2);
    if (!end) return std::nullopt;
    return Link{label_end, *end};
  }

  std::size_t skip_ws(std::size_t i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\n')) ++i;
    return i;
  }

  // The address, the optional title and the ')' after "(" at i; where it ends, or none.
  std::optional<std::size_t> destination(std::size_t i) const {
    i = skip_ws(i);
    if (i < s_.size() && s_[i] == '<') {
      ++i;
      while (i < s_.size() && s_[i] != '>' && s_[i] != '\n' && s_[i] != '<') i += s_[i] == '\\' ? 2 : 1;
      if (i >= s_.size() || s_[i] != '>') return std::nullopt;
      ++i;
    } else {
      int parens = 0;
      while (i < s_.size()) {
        const char c = s_[i];
        if (c == '\\' && i + 1 < s_.size()) {
          i += 2;
          continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || static_cast<unsigned char>(c) < 0x20) break;
        if (c == '(' && ++parens > 32) return std::nullopt;
        if (c == ')') {
          if (parens == 0) break;
          --parens;
        }
        ++i;
      }
      if (parens != 0) return std::nullopt;
    }
    const std::size_t after_dest = i;
    i = skip_ws(i);
    if (i < s_.size() && i > after_dest && (s_[i] == '"' || s_[i] == '\'' || s_[i] == '(')) {
      const char close = s_[i] == '(' ? ')' : s_[i];
      ++i;
      while (i < s_.size() && s_[i] != close) i += s_[i] == '\\' ? 2 : 1;
      if (i >= s_.size()) return std::nullopt;
      i = skip_ws(i + 1);
    }
    if (i >= s_.size() || s_[i] != ')') return std::nullopt;
    return i + 1;
  }

  // <https://…> or <nom@exemple.fr>: the address as the link's text; anything else is text.
  std::size_t autolink(std::size_t i, std::string& out) const {
    const auto close = s_.find('>', i + 1);
    if (close != std::string_view::npos) {
      const std::string_view inner = s_.substr(i + 1, close - i - 1);
      const bool spaced = inner.find_first_of(" \t\n<") != std::string_view::npos;
      const auto colon = inner.find(':');
      bool scheme = !spaced && colon != std::string_view::npos && colon >= 2 && colon <= 32 &&
                    std::isalpha(static_cast<unsigned char>(inner[0])) != 0;
      for (std::size_t k = 1; scheme && k < colon; ++k) {
        const char c = inner[k];
        scheme = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '.' || c == '-';
      }
      const auto at = inner.find('@');
      const bool mail = !spaced && !scheme && at != std::string_view::npos && at > 0 && at + 1 < inner.size() &&
                        inner.find(':') == std::string_view::npos;
      if (scheme || mail) {
        out.append(inner);
        return close + 1;
      }
    }
    out += '<';
    return i + 1;
  }

  // A run of emphasis marks at i, as a piece to pair later; a lone '~' is text.
  std::size_t marks(std::size_t i, std::string& pending) {
    const char c = s_[i];
    const std::size_t n = run_at(i, c);
    if (c == '~' && n < 2) {
      pending += c;
      return i + n;
    }
    const char32_t before = char_before(s_, i);
    const char32_t after = char_at(s_, i + n);
    const bool left =
        !is_space_char(after) && (!is_punct_char(after) || is_space_char(before) || is_punct_char(before));
    const bool right =
        !is_space_char(before) && (!is_punct_char(before) || is_space_char(after) || is_punct_char(after));
    Piece p;
    p.mark = c;
    p.count = p.original = n;
    if (c == '_') {
      p.can_open = left && (!right || is_punct_char(before));
      p.can_close = right && (!left || is_punct_char(after));
    } else {
      p.can_open = left;
      p.can_close = right;
    }
    if (c == '~' && n % 2 == 1) {
      // An odd run of tildes: one stays text, the pairs may strike.
      pieces_.push_back(Piece{"~"});
      p.count = p.original = n - 1;
    }
    pieces_.push_back(std::move(p));
    return i + n;
  }

  std::string_view s_;
  std::vector<Piece> pieces_;
};

// ---- blocks --------------------------------------------------------------------------------

class Lines {
 public:
  void add(std::string_view text) { line_ += text; }
  void end() {
    const auto l = js_trim(line_);
    if (!l.empty()) out_.emplace_back(l);
    line_.clear();
  }
  std::string joined() {
    end();
    std::string all;
    for (const auto& l : out_) {
      if (!all.empty()) all += '\n';
      all += l;
    }
    return all;
  }

 private:
  std::string line_;
  std::vector<std::string> out_;
};

// Columns of indentation (a tab to the next multiple of four) and the bytes they take.
std::pair<std::size_t, std::size_t> indent_of(std::string_view line) {
  std::size_t cols = 0, bytes = 0;
  while (bytes < line.size() && (line[bytes] == ' ' || line[bytes] == '\t')) {
    cols = line[bytes] == '\t' ? (cols / 4 + 1) * 4 : cols + 1;
    ++bytes;
  }
  return {cols, bytes};
}

// `line` without `cols` columns of indentation (fewer when it has fewer).
std::string strip_columns(std::string_view line, std::size_t cols) {
  std::size_t c = 0, b = 0;
  while (b < line.size() && c < cols && (line[b] == ' ' || line[b] == '\t')) {
    const std::size_t next = line[b] == '\t' ? (c / 4 + 1) * 4 : c + 1;
    if (next > cols) {
      // A tab that goes past the cut leaves its remaining columns as spaces.
      return std::string(next - cols, ' ') + std::string(line.substr(b + 1));
    }
    c = next;
    ++b;
  }
  return std::string(line.substr(b));
}

struct Fence {
  char mark;
  std::size_t length;
  std::size_t indent;
};
std::optional<Fence> fence_open(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  if (cols > 3 || bytes >= line.size()) return std::nullopt;
  const char c = line[bytes];
  if (c != '`' && c != '~') return std::nullopt;
  std::size_t n = 0;
  while (bytes + n < line.size() && line[bytes + n] == c) ++n;
  if (n < 3) return std::nullopt;
  if (c == '`' && line.substr(bytes + n).find('`') != std::string_view::npos) return std::nullopt;
  return Fence{c, n, cols};
}
bool fence_close(std::string_view line, const Fence& f) {
  const auto [cols, bytes] = indent_of(line);
  if (cols > 3) return false;
  std::size_t n = 0;
  while (bytes + n < line.size() && line[bytes + n] == f.mark) ++n;
  return n >= f.length && is_blank(line.substr(bytes + n));
}

// "# Titre ##": the heading's text, or none.
std::optional<std::string_view> atx_heading(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  if (cols > 3) return std::nullopt;
  std::size_t n = 0;
  while (bytes + n < line.size() && line[bytes + n] == '#') ++n;
  if (n == 0 || n > 6) return std::nullopt;
  std::string_view rest = line.substr(bytes + n);
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  // A closing run of '#' preceded by a space (or the whole rest) goes.
  std::size_t k = rest.size();
  while (k > 0 && rest[k - 1] == '#') --k;
  if (k == 0 || rest[k - 1] == ' ' || rest[k - 1] == '\t') rest = rest.substr(0, k);
  return rest;
}

bool thematic_break(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  if (cols > 3 || bytes >= line.size()) return false;
  const char c = line[bytes];
  if (c != '-' && c != '*' && c != '_') return false;
  std::size_t n = 0;
  for (char x : line.substr(bytes)) {
    if (x == c) ++n;
    else if (x != ' ' && x != '\t') return false;
  }
  return n >= 3;
}

// "===" or "---" under a paragraph.
bool setext_underline(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  if (cols > 3 || bytes >= line.size()) return false;
  const char c = line[bytes];
  if (c != '=' && c != '-') return false;
  std::size_t k = bytes;
  while (k < line.size() && line[k] == c) ++k;
  return is_blank(line.substr(k));
}

bool quote_start(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  return cols <= 3 && bytes < line.size() && line[bytes] == '>';
}
std::string quote_strip(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  (void)cols;
  std::string_view rest = line.substr(bytes + 1);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  else if (!rest.empty() && rest.front() == '\t') return strip_columns(rest, 1);
  return std::string(rest);
}

struct ListMarker {
  std::size_t content_indent;  // columns before the item's text
  std::size_t marker_end;      // the byte after the marker
  std::size_t marker_cols;     // the columns up to there
  bool empty;                  // nothing after the marker
  bool ordered;
  bool starts_at_one;
};
std::optional<ListMarker> list_marker(std::string_view line) {
  const auto [cols, bytes] = indent_of(line);
  if (cols > 3 || bytes >= line.size()) return std::nullopt;
  std::size_t k = bytes;
  ListMarker m{0, 0, 0, false, false, false};
  if (line[k] == '-' || line[k] == '+' || line[k] == '*') {
    ++k;
  } else {
    std::size_t digits = 0;
    while (k < line.size() && line[k] >= '0' && line[k] <= '9' && digits < 10) {
      ++k;
      ++digits;
    }
    if (digits == 0 || digits > 9 || k >= line.size() || (line[k] != '.' && line[k] != ')')) return std::nullopt;
    m.ordered = true;
    m.starts_at_one = line.substr(bytes, digits).find_first_not_of('0') == digits - 1 && line[k - 1] == '1';
    ++k;
  }
  const std::size_t marker_cols = cols + (k - bytes);
  if (k < line.size() && line[k] != ' ' && line[k] != '\t') return std::nullopt;
  m.marker_end = k;
  m.marker_cols = marker_cols;
  const std::string_view rest = line.substr(k);
  m.empty = is_blank(rest);
  const auto [space_cols, space_bytes] = indent_of(rest);
  (void)space_bytes;
  // Five spaces or more after the marker: one belongs to the marker, the rest to indented code.
  m.content_indent = marker_cols + (m.empty || space_cols > 4 ? 1 : space_cols);
  return m;
}

std::vector<std::string> split_cells(std::string_view row) {
  row = trim_white_space(row);
  if (row.starts_with('|')) row.remove_prefix(1);
  if (row.ends_with('|') && !row.ends_with("\\|")) row.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(std::move(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  cells.push_back(std::move(cell));
  return cells;
}

// The number of columns of a table opening with `head` over `delimiter`, or 0 when they form none.
std::size_t table_columns(std::string_view head, std::string_view delimiter) {
  if (indent_of(head).first > 3 || head.find('|') == std::string_view::npos) return 0;
  const auto d = trim_white_space(delimiter);
  if (d.empty() || (d.front() != '|' && d.front() != '-' && d.front() != ':')) return 0;
  const auto aligns = split_cells(d);
  for (const auto& a : aligns) {
    const auto t = trim_white_space(a);
    std::size_t k = t.starts_with(':') ? 1 : 0;
    const std::size_t dashes_from = k;
    while (k < t.size() && t[k] == '-') ++k;
    if (k == dashes_from) return 0;
    if (k < t.size() && t[k] == ':') ++k;
    if (k != t.size()) return 0;
  }
  const auto cols = split_cells(head).size();
  return cols == aligns.size() ? cols : 0;
}

// A line of a container's text. A lazy line (one that continues a quoted or listed paragraph
// without the container's marks) only ever goes on that paragraph.
struct Line {
  std::string text;
  bool lazy = false;
  operator std::string_view() const { return text; }  // NOLINT(google-explicit-constructor): read as text
};

class Blocks {
 public:
  explicit Blocks(Lines& out) : out_(out) {}

  void parse(const std::vector<Line>& lines, int depth) {
    std::size_t i = 0;
    while (i < lines.size()) {
      const Line& line = lines[i];
      if (is_blank(line)) {
        ++i;
        continue;
      }
      if (indent_of(line).first >= 4) {
        i = indented_code(lines, i);
      } else if (auto f = fence_open(line)) {
        i = fenced_code(lines, i, *f);
      } else if (auto h = atx_heading(line)) {
        inline_text(*h);
        ++i;
      } else if (thematic_break(line)) {
        ++i;
      } else if (quote_start(line) && depth < kMaxNoteTextNesting) {
        i = quote(lines, i, depth);
      } else if (auto m = list_marker(line); m && depth < kMaxNoteTextNesting) {
        i = list_item(lines, i, *m, depth);
      } else if (i + 1 < lines.size() && !lines[i + 1].lazy && table_columns(line, lines[i + 1]) > 0) {
        i = table(lines, i);
      } else {
        i = paragraph(lines, i);
      }
    }
  }

 private:
  void inline_text(std::string_view text) {
    out_.add(Inline(js_trim(text)).text());
    out_.end();
  }

  // Whether `line` ends a paragraph above it by opening a block of its own.
  // Outside its container (`outside`), a line opens no table: the rows would be its own.
  static bool interrupts(const std::vector<Line>& lines, std::size_t i, bool outside = false) {
    const Line& line = lines[i];
    if (line.lazy || indent_of(line).first >= 4) return false;
    if (fence_open(line) || atx_heading(line) || quote_start(line) || thematic_break(line)) return true;
    if (auto m = list_marker(line); m && !m->empty && (!m->ordered || m->starts_at_one)) return true;
    return !outside && i + 1 < lines.size() && !lines[i + 1].lazy && table_columns(line, lines[i + 1]) > 0;
  }

  std::size_t paragraph(const std::vector<Line>& lines, std::size_t i) {
    auto unindented = [](std::string_view l) { return l.substr(std::min(l.find_first_not_of(" \t"), l.size())); };
    std::string text(unindented(lines[i]));
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const Line& line = lines[j];
      if (is_blank(line)) break;
      if (!line.lazy && setext_underline(line)) {
        inline_text(text);
        return j + 1;
      }
      if (interrupts(lines, j)) break;
      text += '\n';
      text += unindented(line);
    }
    inline_text(text);
    return j;
  }

  std::size_t indented_code(const std::vector<Line>& lines, std::size_t i) {
    std::string code;
    std::size_t j = i;
    std::size_t last = i;
    for (; j < lines.size(); ++j) {
      if (!is_blank(lines[j]) && indent_of(lines[j]).first < 4) break;
      if (!is_blank(lines[j])) last = j;
    }
    for (std::size_t k = i; k <= last; ++k) {
      code += strip_columns(lines[k], 4);
      code += '\n';
    }
    out_.end();
    out_.add(code);
    out_.end();
    return last + 1;
  }

  std::size_t fenced_code(const std::vector<Line>& lines, std::size_t i, const Fence& f) {
    std::string code;
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      if (fence_close(lines[j], f)) {
        ++j;
        break;
      }
      code += strip_columns(lines[j], f.indent);
      code += '\n';
    }
    out_.end();
    out_.add(code);
    out_.end();
    return j;
  }

  std::size_t quote(const std::vector<Line>& lines, std::size_t i, int depth) {
    std::vector<Line> inner;
    std::size_t j = i;
    for (; j < lines.size(); ++j) {
      const Line& line = lines[j];
      if (quote_start(line)) {
        inner.push_back({quote_strip(line)});
      } else if (!is_blank(line) && !inner.empty() && !is_blank(inner.back()) && !interrupts(lines, j, true) &&
                 !list_marker(line) && !fence_open(inner.back())) {
        inner.push_back({line.text, true});
      } else {
        break;
      }
    }
    parse(inner, depth + 1);
    out_.end();
    return j;
  }

  std::size_t list_item(const std::vector<Line>& lines, std::size_t i, const ListMarker& m, int depth) {
    std::vector<Line> inner;
    inner.push_back({strip_columns(std::string_view(lines[i]).substr(m.marker_end), m.content_indent - m.marker_cols)});
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const Line& line = lines[j];
      if (is_blank(line)) {
        // An item that starts empty holds nothing after a blank line.
        if (m.empty && inner.size() == 1) break;
        inner.emplace_back();
        continue;
      }
      if (indent_of(line).first >= m.content_indent) {
        inner.push_back({strip_columns(line, m.content_indent)});
      } else if (!is_blank(inner.back()) && !interrupts(lines, j, true) && !list_marker(line) &&
                 !fence_open(inner.front())) {
        inner.push_back({std::string(trim_white_space(line)), true});
      } else {
        break;
      }
    }
    // Blank lines at the end belong to what follows.
    while (inner.size() > 1 && is_blank(inner.back())) {
      inner.pop_back();
      --j;
    }
    while (j < lines.size() && is_blank(lines[j])) ++j;
    parse(inner, depth + 1);
    out_.end();
    return j;
  }

  std::size_t table(const std::vector<Line>& lines, std::size_t i) {
    const std::size_t columns = table_columns(lines[i], lines[i + 1]);
    auto row = [&](std::string_view text) {
      auto cells = split_cells(text);
      for (std::size_t c = 0; c < columns; ++c) {
        if (c < cells.size()) out_.add(Inline(js_trim(cells[c])).text());
        out_.end();
      }
    };
    row(lines[i]);
    std::size_t j = i + 2;
    for (; j < lines.size(); ++j) {
      const Line& line = lines[j];
      if (is_blank(line) || line.lazy || indent_of(line).first >= 4 || fence_open(line) || atx_heading(line) ||
          quote_start(line) || thematic_break(line) || list_marker(line)) {
        break;
      }
      row(line);
    }
    return j;
  }

  Lines& out_;
};

// The text as the parser reads it: line ends as "\n", NUL as U+FFFD.
std::vector<Line> split_lines(std::string_view markdown) {
  std::vector<Line> lines;
  std::string line;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    const char c = markdown[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < markdown.size() && markdown[i + 1] == '\n') ++i;
      lines.push_back({std::move(line)});
      line.clear();
    } else if (c == '\0') {
      line += "\xEF\xBF\xBD";
    } else {
      line += c;
    }
  }
  lines.push_back({std::move(line)});
  return lines;
}

}  // namespace

std::string note_text(std::string_view markdown) {
  Lines out;
  Blocks(out).parse(split_lines(markdown), 0);
  return out.joined();
}

}  // namespace vx::nuvra
