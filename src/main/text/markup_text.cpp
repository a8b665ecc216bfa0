/*
 * Reduces HTML and RTF to plain UTF-8 text of at most max bytes. html_text scans for tags and
 * references and feeds the words between them to Folded, which folds white space and breaks lines
 * at block elements. rtf_text scans for groups and control words and feeds RtfOutput, which
 * gathers raw bytes and converts them a run at a time from the document's code page. Both make one
 * forward pass, write through append_bounded and stop once it reports a cut; both trim trailing
 * blanks and line breaks.
 */
#include "main/text/markup_text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::text {
namespace {

// Windows-1252's 0x80–0x9F (0 where it has no character); the rest is Latin-1.
constexpr std::array<char32_t, 32> kCp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Zero, surrogates and values above 0x10FFFF become U+FFFD, so that no number read from a document
// can put invalid UTF-8 in the output.
void put_utf8(std::string& out, char32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  char buf[6];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

// 0x80 gives U+20AC from the table, 0x81 has no character and gives U+FFFD, and 0xE9 stands for
// itself.
char32_t cp1252(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD;
  return b;
}

std::string cp1252_to_utf8(std::string_view s) {
  std::string out;
  // The extra quarter is a guess at growth, since a byte such as 0xE9 takes two in UTF-8.
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char b : s) put_utf8(out, cp1252(b));
  return out;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 0x7F may be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The named references a French or English page commonly holds; others are left as they are.
constexpr std::array<std::pair<std::string_view, char32_t>, 52> kEntities = {{
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},    {"nbsp", 0xA0},
    {"eacute", 0xE9},  {"egrave", 0xE8},  {"ecirc", 0xEA},    {"euml", 0xEB},     {"agrave", 0xE0},  {"acirc", 0xE2},
    {"auml", 0xE4},    {"ccedil", 0xE7},  {"icirc", 0xEE},    {"iuml", 0xEF},     {"ocirc", 0xF4},   {"ouml", 0xF6},
    {"ugrave", 0xF9},  {"ucirc", 0xFB},   {"uuml", 0xFC},     {"yuml", 0xFF},     {"oelig", 0x153},  {"aelig", 0xE6},
    {"Eacute", 0xC9},  {"Egrave", 0xC8},  {"Ecirc", 0xCA},    {"Agrave", 0xC0},   {"Acirc", 0xC2},   {"Ccedil", 0xC7},
    {"Ocirc", 0xD4},   {"Ucirc", 0xDB},   {"OElig", 0x152},   {"laquo", 0xAB},    {"raquo", 0xBB},   {"euro", 0x20AC},
    {"copy", 0xA9},    {"reg", 0xAE},     {"deg", 0xB0},      {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"middot", 0xB7},  {"times", 0xD7},
    {"sect", 0xA7},    {"shy", 0xAD},     {"thinsp", 0x2009}, {"ntilde", 0xF1},
}};

// Elements whose end or start breaks a line.
bool is_block(std::string_view name) {
  // Cells are listed too, so each td or th of a table lands on its own line.
  static constexpr std::array<std::string_view, 27> kBlocks = {
      "p",      "div",    "br",         "li",  "ul",    "ol", "h1",    "h2",      "h3",
      "h4",     "h5",     "h6",         "tr",  "td",    "th", "table", "section", "article",
      "header", "footer", "blockquote", "pre", "title", "dt", "dd",    "hr",      "body"};
  for (auto b : kBlocks) {
    if (ieq(name, b)) return true;
  }
  return false;
}

// Collects text with white space folded; line breaks kept one at a time.
class Folded {
 public:
  Folded(std::string& out, std::size_t max) : out_(out), max_(max) {}
  bool full() const { return full_; }
  // White space is only noted in space_ and written ahead of the next word, which drops it at the
  // start, at the end and after a line break. The note outlives the call: "a " and then "b" gives
  // "a b", while "a" and then "b" gives "ab", as a word split by an inline tag needs.
  void text(std::string_view s) {
    for (std::size_t i = 0; i < s.size() && !full_;) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space_ = true;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r' || s[j] == '\f')) ++j;
      if (space_ && !out_.empty() && out_.back() != '\n') put(" ");
      space_ = false;
      put(s.substr(i, j - i));
      i = j;
    }
  }
  void line() {
    space_ = false;
    if (!out_.empty() && out_.back() != '\n') put("\n");
  }

 private:
  // Appends before looking at full_, which once set stays set.
  void put(std::string_view s) { full_ = !append_bounded(out_, s, max_) || full_; }
  std::string& out_;
  std::size_t max_;
  bool space_ = false;
  bool full_ = false;
};

// A character reference at `s` (just after '&'): its text and length, or none.
std::pair<std::string, std::size_t> reference(std::string_view s) {
  // The semicolon must be among the first 12 characters, so a bare '&' in running text does not
  // search far ahead.
  const std::size_t semi = s.substr(0, 12).find(';');
  if (semi == std::string_view::npos || semi == 0) return {{}, 0};
  const std::string_view body = s.substr(0, semi);
  std::string out;
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    // For "#233;" the digits are "233", the result is U+00E9 and the length 5, the semicolon
    // included.
    const std::string digits(body.substr(hex ? 2 : 1));
    if (digits.empty()) return {{}, 0};
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // Anything after the digits, as in "#12a;", makes it no reference.
    if (*end != '\0') return {{}, 0};
    // Numbers 128–159 stand for Windows-1252's characters, as browsers read them.
    put_utf8(out, v >= 0x80 && v < 0xA0 ? cp1252(static_cast<unsigned char>(v)) : static_cast<char32_t>(v));
    return {out, semi + 1};
  }
  for (const auto& [name, c] : kEntities) {
    // Case counts here, since "eacute" and "Eacute" are different letters.
    if (name == body) {
      // A named no-break space becomes a plain one, so that Folded folds it with its neighbours.
      put_utf8(out, c == 0xA0 ? U' ' : c);
      return {out, semi + 1};
    }
  }
  return {{}, 0};
}

}  // namespace

// Returns false only when s had to be cut; an exact fit returns true. The cut falls between
// characters: with max 4, out "abc" and s "é" (two bytes), keep starts at 1, s[1] is a
// continuation byte, so keep drops to 0 and nothing is added.
bool append_bounded(std::string& out, std::string_view s, std::size_t max) {
  if (out.size() + s.size() <= max) {
    out.append(s);
    return true;
  }
  // Yields 0 when out is already at or past max, as the unsigned subtraction would wrap. Otherwise
  // keep is below s.size(), so s[keep] can be read.
  std::size_t keep = max > out.size() ? max - out.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  out.append(s.substr(0, keep));
  return false;
}

std::string html_text(std::string_view html, std::size_t max) {
  // Declared out here because html becomes a view of it and is read until the end.
  std::string converted;
  if (!g_utf8_validate(html.data(), static_cast<gssize>(html.size()), nullptr)) {
    converted = cp1252_to_utf8(html);
    html = converted;
  }
  std::string out;
  Folded text(out, max);
  std::size_t i = 0;
  const std::size_t n = html.size();
  // Each branch below must move i forward or leave the loop.
  while (i < n && !text.full()) {
    const std::size_t lt = html.find_first_of("<&", i);
    text.text(html.substr(i, (lt == std::string_view::npos ? n : lt) - i));
    if (lt == std::string_view::npos) break;
    i = lt;
    if (html[i] == '&') {
      auto [ref, len] = reference(html.substr(i + 1));
      // An unknown reference is kept as written: the '&' goes out alone and what follows is read
      // as ordinary text.
      if (len == 0) {
        text.text("&");
        ++i;
      } else {
        text.text(ref);
        i += 1 + len;
      }
      continue;
    }
    // A comment, a declaration or a processing instruction: to its end.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      // An unclosed comment swallows the rest of the page.
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
      const std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    // A tag: its name, then to its '>' outside quotes.
    std::size_t j = i + 1;
    const bool closing = j < n && html[j] == '/';
    if (closing) ++j;
    const std::size_t name_start = j;
    while (j < n && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == ':' || html[j] == '-')) ++j;
    const std::string_view name = html.substr(name_start, j - name_start);
    // A '<' with no name after it is text, so "a < b" comes out unchanged.
    if (name.empty()) {
      text.text("<");
      ++i;
      continue;
    }
    char quote = 0;
    // Quotes hide '>': in <a title="x>y"> the tag ends at the second one.
    while (j < n && (quote || html[j] != '>')) {
      if (quote && html[j] == quote) quote = 0;
      else if (!quote && (html[j] == '"' || html[j] == '\'')) quote = html[j];
      ++j;
    }
    i = j < n ? j + 1 : n;
    if (!closing && (ieq(name, "script") || ieq(name, "style") || ieq(name, "noscript") || ieq(name, "template"))) {
      // Their content is not text: skipped to their end tag, whatever it holds.
      const std::string end_tag = "</" + std::string(name);
      std::size_t k = i;
      for (;;) {
        k = html.find("</", k);
        // Other "</" sequences inside the element, such as one in a script string, are stepped
        // over. The comparison ignores case, so <script> may be closed by </SCRIPT>.
        if (k == std::string_view::npos || ieq(html.substr(k, end_tag.size()), end_tag)) break;
        k += 2;
      }
      // Without an end tag the remainder is dropped.
      if (k == std::string_view::npos) break;
      const std::size_t gt = html.find('>', k);
      i = gt == std::string_view::npos ? n : gt + 1;
      continue;
    }
    // Start and end tags both ask for a break and line() ignores a repeated one, so
    // <p>a</p><p>b</p> gives "a\nb".
    if (is_block(name)) text.line();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// ---- RTF ----------------------------------------------------------------------------------

namespace {

constexpr int kMaxRtfDepth = 512;

// Compares with case, since RTF control words are case-sensitive.
bool skipped_destination(std::string_view w) {
  static constexpr std::array<std::string_view, 24> kSkipped = {
      "fonttbl",   "colortbl",           "stylesheet", "info",         "pict",      "object",
      "themedata", "colorschememapping", "datastore",  "latentstyles", "listtable", "listoverridetable",
      "rsidtbl",   "generator",          "xmlnstbl",   "mmathPr",      "filetbl",   "revtbl",
      "fldinst",   "bkmkstart",          "bkmkend",    "nonshppict",   "blipuid",   "pgdsctbl"};
  for (auto s : kSkipped) {
    if (s == w) return true;
  }
  return false;
}

// The code pages \ansicpg may name that glib's iconv reads; others fall back to Windows-1252.
const char* code_page_name(long cp) {
  // 1252 is not listed because nullptr already sends flush_bytes to its own Windows-1252
  // conversion.
  switch (cp) {
    case 1250: return "WINDOWS-1250";
    case 1251: return "WINDOWS-1251";
    case 1253: return "WINDOWS-1253";
    case 1254: return "WINDOWS-1254";
    case 1255: return "WINDOWS-1255";
    case 1256: return "WINDOWS-1256";
    case 1257: return "WINDOWS-1257";
    case 437: return "CP437";
    case 850: return "CP850";
    default: return nullptr;
  }
}

// The text read so far, with the bytes of the current run (\'hh and plain bytes) waiting to be
// converted from the document's code page at its end; `full` once `max` bytes are out.
struct RtfOutput {
  explicit RtfOutput(std::size_t max) : max(max) {}
  std::size_t max;
  long code_page = 1252;
  std::string out;
  std::string bytes;
  bool full = false;

  // Must run before anything else is written to out or code_page changes, or the waiting bytes
  // would land out of order or be read in the wrong code page.
  void flush_bytes() {
    if (bytes.empty()) return;
    std::string utf8;
    if (const char* cp = code_page_name(code_page)) {
      gsize written = 0;
      gchar* conv = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", cp, nullptr, &written, nullptr);
      if (conv) {
        utf8.assign(conv, written);
        g_free(conv);
      }
    }
    // Reached for an unlisted code page and also when g_convert fails on the run, so the bytes
    // still give some text.
    if (utf8.empty()) utf8 = cp1252_to_utf8(bytes);
    bytes.clear();
    full = !append_bounded(out, utf8, max) || full;
  }
  void put(std::string_view s) {
    flush_bytes();
    if (!full) full = !append_bounded(out, s, max);
  }
  void line() {
    // Comes before the check, because out.back() says nothing about bytes still waiting.
    flush_bytes();
    if (!out.empty() && out.back() != '\n') put("\n");
  }
};

// The state that a brace saves and its closing brace restores; a skip set inside a group therefore
// ends with that group.
struct RtfGroup {
  bool skip = false;
  int uc = 1;  // characters that stand in for each \u
};

// The control word that starts at `i` (its backslash), its numeric argument and the place after
// it (its delimiting space included).
struct ControlWord {
  // Points into the input, which must outlive it.
  std::string_view word;
  bool has_arg = false;
  long arg = 0;
  std::size_t next = 0;
};

// For "\li-720 text" the word is "li", the argument -720 and next the 't', the space being
// swallowed. Letters stop at 33 and the argument at 11 characters, sign included; without an
// argument has_arg is false and arg 0.
ControlWord read_control_word(std::string_view rtf, std::size_t i) {
  const std::size_t n = rtf.size();
  std::size_t j = i + 1;
  while (j < n && j - i < 34 && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
  const std::string_view word = rtf.substr(i + 1, j - i - 1);
  bool has_arg = false;
  long arg = 0;
  if (j < n && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j])))) {
    std::size_t k = j + 1;
    while (k < n && k - j < 11 && std::isdigit(static_cast<unsigned char>(rtf[k]))) ++k;
    // The copy gives strtol the terminator that the view lacks.
    arg = std::strtol(std::string(rtf.substr(j, k - j)).c_str(), nullptr, 10);
    has_arg = true;
    j = k;
  }
  if (j < n && rtf[j] == ' ') ++j;  // the delimiter belongs to the word
  return {word, has_arg, arg, j};
}

// What a control word of a text group puts out; for a \u, the characters that stand in for it,
// to skip after it.
std::optional<int> apply_word(RtfOutput& text, RtfGroup& cur, std::string_view word, bool has_arg, long arg) {
  // Held between 0 and 8, so a wild value cannot make the reader discard long stretches of text.
  if (word == "uc" && has_arg) cur.uc = static_cast<int>(std::clamp(arg, 0L, 8L));
  else if (word == "u" && has_arg) {
    std::string u;
    // RTF writes the argument as a signed 16-bit number, so values above 32767 arrive negative:
    // -3913 stands for 61623.
    put_utf8(u, static_cast<char32_t>(arg < 0 ? arg + 65536 : arg));
    text.put(u);
    return cur.uc;
  } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
    // Rows end a line and cells add a tab, which keeps a table row on one line.
    text.line();
  } else if (word == "tab" || word == "cell") {
    text.put("\t");
  } else if (word == "emdash") {
    text.put("\xE2\x80\x94");
  } else if (word == "endash") {
    text.put("\xE2\x80\x93");
  } else if (word == "lquote" || word == "rquote") {
    text.put(word == "lquote" ? "\xE2\x80\x98" : "\xE2\x80\x99");
  } else if (word == "ldblquote" || word == "rdblquote") {
    text.put(word == "ldblquote" ? "\xE2\x80\x9C" : "\xE2\x80\x9D");
  }
  // Differs from returning 0: the caller leaves its pending count alone.
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> rtf_text(std::string_view rtf, std::size_t max) {
  // The signature must be at the very first byte; leading blanks are refused.
  if (rtf.substr(0, 5) != "{\\rtf") return std::unexpected(std::string("not an RTF document"));
  std::vector<RtfGroup> stack;
  stack.reserve(64);
  RtfGroup cur;
  RtfOutput text(max);
  int pending_skip = 0;
  std::size_t i = 0;
  const std::size_t n = rtf.size();
  while (i < n && !text.full) {
    const char c = rtf[i];
    if (c == '{') {
      if (static_cast<int>(stack.size()) >= kMaxRtfDepth) return std::unexpected(std::string("groups nested too deep"));
      // cur stays as it is, so the inner group starts with the outer one's skip and uc.
      stack.push_back(cur);
      ++i;
      continue;
    }
    if (c == '}') {
      text.flush_bytes();
      // A closing brace with no open group ends the reading, and the text so far is kept.
      if (stack.empty()) break;
      cur = stack.back();
      stack.pop_back();
      ++i;
      continue;
    }
    // Line breaks in the source carry no meaning in RTF; those of the text come from words such as
    // \par.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      // Counts down even in a skipped group; a plain byte and a \'hh each count as one character.
      if (pending_skip > 0) {
        --pending_skip;
      } else if (!cur.skip) {
        text.bytes.push_back(c);
      }
      ++i;
      continue;
    }
    // A control symbol or word.
    if (i + 1 >= n) break;
    const char s = rtf[i + 1];
    if (s == '\'') {
      // Needs both hex digits; a sequence cut off by the end of input adds nothing, and the step
      // of 4 then ends the loop.
      if (i + 3 < n) {
        const char hex[3] = {rtf[i + 2], rtf[i + 3], 0};
        if (pending_skip > 0) --pending_skip;
        else if (!cur.skip) text.bytes.push_back(static_cast<char>(std::strtol(hex, nullptr, 16)));
      }
      i += 4;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(s))) {
      i += 2;
      if (cur.skip) continue;
      // Lasts until the enclosing group closes.
      if (s == '*') cur.skip = true;  // a destination this reader need not know
      else if (s == '\\' || s == '{' || s == '}') text.bytes.push_back(s);
      else if (s == '~') text.put(" ");
      else if (s == '_') text.put("-");
      continue;
    }
    const auto [word, has_arg, arg, next] = read_control_word(rtf, i);
    i = next;
    // Comes before the skip test, since binary data usually sits in skipped groups and its bytes
    // may look like braces or backslashes, which would upset the group count.
    if (word == "bin" && has_arg) {
      i += static_cast<std::size_t>(std::max(0L, arg));  // binary data, never text
      continue;
    }
    if (word == "ansicpg" && has_arg) {
      // The bytes gathered so far belong to the previous code page.
      text.flush_bytes();
      text.code_page = arg;
      continue;
    }
    if (cur.skip) continue;
    if (skipped_destination(word)) {
      text.flush_bytes();
      cur.skip = true;
      continue;
    }
    if (const auto skip = apply_word(text, cur, word, has_arg, arg)) pending_skip = *skip;
  }
  // Input may end without a closing brace, leaving a last run unconverted.
  text.flush_bytes();
  std::string& out = text.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // out is a reference to a member, so a plain return would copy the string.
  return std::move(out);
}

}  // namespace vx::text
