/*
 * Scans Markdown line by line for inline tags and for links and images to local files, leaving
 * code out. One walker drops fenced and indented code and hands the remaining non-blank lines to a
 * callback, which jumps between the few bytes that can start something and passes over code spans
 * and wikilinks. Image paths are a filter over the link list, so both follow the same address
 * rules. Lines are scanned alone, so a construct split over two lines is not recognised. The lines
 * are views into the caller's text, and the link offsets are computed from that.
 */
#include "nuvra/markdown_scan.hpp"

#include <unicode/utf8.h>

#include <array>
#include <functional>
#include <unordered_set>

#include "base/text.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

std::string_view without_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Expects text already trimmed at the left. The marker must be followed by a space or tab, so
// "---" and "*mot*" are no items.
bool is_list_item(std::string_view t) {
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && (t[1] == ' ' || t[1] == '\t')) return true;
  // At most nine digits count: "12. x" stops at the '.', while with ten digits the tenth stands
  // where '.' or ')' must be, and the test fails.
  std::size_t i = 0;
  while (i < t.size() && i < 9 && t[i] >= '0' && t[i] <= '9') ++i;
  return i > 0 && i + 1 < t.size() && (t[i] == '.' || t[i] == ')') && (t[i + 1] == ' ' || t[i + 1] == '\t');
}

// Calls `f` with each line of `markdown` that is not code, without its line end.
void for_each_prose_line(std::string_view markdown, const std::function<void(std::string_view)>& f) {
  char fence = 0;
  std::size_t fence_len = 0;
  bool previous_blank = true, previous_code = false;
  std::size_t pos = 0;
  while (pos < markdown.size()) {
    std::size_t end = markdown.find('\n', pos);
    end = end == std::string_view::npos ? markdown.size() : end + 1;
    const std::string_view line = without_end(markdown.substr(pos, end - pos));
    pos = end;
    const std::size_t indent = leading_spaces(line);
    const std::string_view rest = line.substr(indent);
    if (fence) {
      std::size_t run = 0;
      while (run < rest.size() && rest[run] == fence) ++run;
      // A fence closes only on a run of its own character at least as long as the opening one,
      // with nothing but white space after it. A block opened with four backticks thus keeps a
      // "```" line as content, and a fence never closed runs to the end of the text.
      if (indent < 4 && run >= fence_len && trim_white_space(rest.substr(run)).empty()) fence = 0;
      continue;
    }
    if (indent < 4 && rest.size() >= 3 && (rest[0] == '`' || rest[0] == '~') && rest[1] == rest[0] &&
        rest[2] == rest[0]) {
      fence = rest[0];
      fence_len = 0;
      while (fence_len < rest.size() && rest[fence_len] == fence) ++fence_len;
      continue;
    }
    const bool blank = trim_white_space(line).empty();
    const bool indented = !blank && (indent >= 4 || line.starts_with('\t'));
    // An indented line after a paragraph line continues that paragraph, so it is code only after a
    // blank line or more code. Nested list items are indented too and stay prose.
    if (indented && (previous_blank || previous_code) && !is_list_item(trim_white_space(line))) {
      previous_code = true;
      previous_blank = false;
      continue;
    }
    previous_code = false;
    previous_blank = blank;
    if (!blank) f(line);
  }
}

// The code point at s[i] (U+FFFD for a byte that starts no valid sequence) and its length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, static_cast<std::int32_t>(s.size()), c);
  len = static_cast<std::size_t>(at) - i;
  // ICU gives a negative value for an ill-formed sequence but still moves the index, so `len` is
  // at least 1 and a caller stepping by it cannot stall.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The start of the line counts as a space, which lets a tag begin there without a separate test.
char32_t code_point_before(std::string_view s, std::size_t i) {
  if (i == 0) return U' ';
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, at, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_tag_character(char32_t c) { return c == '_' || c == '-' || c == '/' || is_word_character(c); }

// Past the construct that starts at line[i] and must be passed over (a code span, a wikilink, a
// link's address, an autolink), or i itself when none starts there.
std::size_t skip_construct(std::string_view line, std::size_t i) {
  if (line[i] == '`') {
    std::size_t run = 0;
    while (i + run < line.size() && line[i + run] == '`') ++run;
    const std::string ticks(run, '`');
    // Only a run of exactly the opening length closes a span. In "`a``b`" the double run at 2 is
    // stepped over whole and the tick at 5 closes, giving 6.
    for (std::size_t j = line.find(ticks, i + run); j != std::string_view::npos; j = line.find(ticks, j + 1)) {
      std::size_t after = j + run;
      if (after < line.size() && line[after] == '`') {
        while (after < line.size() && line[after] == '`') ++after;
        j = after - 1;
        continue;
      }
      return after;
    }
    // With no closing run, only the ticks are passed and what follows is read as ordinary text.
    return i + run;
  }
  if (line.substr(i, 2) == "[[") {
    const auto close = line.find("]]", i + 2);
    return close == std::string_view::npos ? i : close + 2;
  }
  // Depth starts at the '(' itself, so inner pairs are balanced: "](a(b)c)" ends at its last ')'
  // and gives 8. This keeps a '#' after a space inside an address from being read as a tag.
  if (line.substr(i, 2) == "](") {
    int depth = 0;
    for (std::size_t j = i + 1; j < line.size(); ++j) {
      if (line[j] == '(') ++depth;
      else if (line[j] == ')' && --depth == 0) return j + 1;
    }
    return i;
  }
  if (line[i] == '<' && (line.substr(i + 1, 5) == "http:" || line.substr(i + 1, 6) == "https:")) {
    const auto close = line.find('>', i);
    return close == std::string_view::npos ? i : close + 1;
  }
  return i;
}

// A letter, then letters, digits, '+', '.' or '-' up to a ':'. "mailto:x" has one; "notes/a:b.md"
// has none, as the '/' ends the search.
bool has_scheme(std::string_view address) {
  if (address.empty() || !((address[0] >= 'a' && address[0] <= 'z') || (address[0] >= 'A' && address[0] <= 'Z'))) {
    return false;
  }
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return true;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
          c == '-')) {
      return false;
    }
  }
  return false;
}

std::string decode_percent(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there, so "100%" stays as typed. A decoded byte is not read again:
    // "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A set of bytes, looked up in one step.
struct ByteSet {
  std::array<bool, 256> has{};
  constexpr explicit ByteSet(std::string_view bytes) {
    // The cast matters where char is signed: bytes of accented letters would otherwise be negative
    // indexes.
    for (char c : bytes) has[static_cast<unsigned char>(c)] = true;
  }
};

// The bytes that can start a construct to pass over or a tag; those that can start one or an image.
constexpr ByteSet kTagStops("`[]<#");
constexpr ByteSet kImageStops("`[!");

// The first position from `i` holding a byte of `stops`, or the line's size when none does.
std::size_t next_of(std::string_view line, const ByteSet& stops, std::size_t i) {
  while (i < line.size() && !stops.has[static_cast<unsigned char>(line[i])]) ++i;
  return i;
}

}  // namespace

std::vector<std::string> extract_inline_tags(std::string_view markdown) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for_each_prose_line(markdown, [&](std::string_view line) {
    // Only these bytes start a construct to pass over or a tag: the scan jumps from one to the next.
    std::size_t i = next_of(line, kTagStops, 0);
    while (i < line.size()) {
      if (const std::size_t past = skip_construct(line, i); past != i) {
        i = past;
        continue;
      }
      // "a#b" holds no tag. In "## Titre" the first '#' yields an empty tag and the second follows
      // a '#', not white space.
      if (line[i] != '#' || !is_white_space(code_point_before(line, i))) {
        i = next_of(line, kTagStops, i + 1);
        continue;
      }
      std::size_t j = i + 1;
      bool any_letter = false;
      while (j < line.size()) {
        std::size_t len = 1;
        const char32_t c = code_point_at(line, j, len);
        if (!is_tag_character(c)) break;
        // Any non-digit counts, not just letters, so "#2024-05" is a tag and "#2024" is not.
        if (c < '0' || c > '9') any_letter = true;
        j += len;
      }
      std::string_view tag = line.substr(i + 1, j - i - 1);
      while (tag.ends_with('/')) tag.remove_suffix(1);
      // A tag of separators alone, such as "#--", is refused. The insertion comes last so that
      // only accepted tags are remembered; the first spelling wins, "#Projet #projet" giving
      // "Projet".
      if (!tag.empty() && any_letter && tag.find_first_not_of("/-_") != std::string_view::npos &&
          seen.insert(ascii_lower(tag)).second) {
        out.emplace_back(tag);
      }
      i = next_of(line, kTagStops, j > i + 1 ? j : i + 1);
    }
  });
  return out;
}

std::vector<std::string> extract_image_paths(std::string_view markdown) {
  std::vector<std::string> out;
  for (const auto& link : extract_markdown_links(markdown)) {
    if (!link.image) continue;
    // Decodes the address as typed, so a '#' part stays in the result, unlike in `link.path`.
    out.push_back(decode_percent(markdown.substr(link.begin, link.end - link.begin)));
  }
  return out;
}

std::string percent_decoded(std::string_view s) { return decode_percent(s); }

std::vector<MarkdownLink> extract_markdown_links(std::string_view markdown) {
  std::vector<MarkdownLink> out;
  for_each_prose_line(markdown, [&](std::string_view line) {
    // Valid only because the walker passes views into `markdown`; a copied line would make this
    // subtraction meaningless.
    const auto line_at = static_cast<std::size_t>(line.data() - markdown.data());
    std::size_t i = next_of(line, kImageStops, 0);
    while (i < line.size()) {
      if (line[i] == '`' || line.substr(i, 2) == "[[") {
        const std::size_t past = skip_construct(line, i);
        // An unclosed construct returns its own position, so one byte is stepped to keep the loop
        // moving.
        i = next_of(line, kImageStops, past == i ? i + 1 : past);
        continue;
      }
      const bool image = line.substr(i, 2) == "![";
      if (!image && line[i] != '[') {
        i = next_of(line, kImageStops, i + 1);
        continue;
      }
      const std::size_t open = image ? i + 1 : i;
      const auto close = line.find(']', open + 1);
      if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '(') {
        // Resumes just inside the bracket, so a link that starts later in the line is still found.
        i = open + 1;
        continue;
      }
      std::size_t j = close + 2;
      while (j < line.size() && line[j] == ' ') ++j;
      MarkdownLink link;
      link.image = image;
      std::string_view address;
      if (j < line.size() && line[j] == '<') {
        const auto end = line.find('>', j + 1);
        if (end == std::string_view::npos) {
          i = j;
          continue;
        }
        link.angled = true;
        address = line.substr(j + 1, end - j - 1);
        i = end + 1;
      } else {
        const std::size_t start = j;
        int depth = 0;
        // Stops at white space, which leaves a title out, or at the first unmatched ')': for
        // "a(b).png)" the inner pair brings the depth back to 0 and the last ')' ends the address
        // "a(b).png".
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') {
          if (line[j] == '(') ++depth;
          else if (line[j] == ')' && depth-- == 0) break;
          ++j;
        }
        address = line.substr(start, j - start);
        i = j;
      }
      // `i` is already past the address here, so skipping it cannot loop.
      if (address.empty() || address.front() == '#' || has_scheme(address)) continue;
      // The offsets cover the raw, still escaped address, so their span can be longer than the
      // decoded path.
      link.begin = line_at + static_cast<std::size_t>(address.data() - line.data());
      link.end = link.begin + address.size();
      const auto hash = address.find('#');
      // Splits before decoding, so an escaped '#' stays in the file name: "a%23b.md#c" gives path
      // "a#b.md" and heading "c".
      link.path = decode_percent(address.substr(0, hash));
      if (hash != std::string_view::npos) link.heading = decode_percent(address.substr(hash + 1));
      if (!link.path.empty()) out.push_back(std::move(link));
    }
  });
  return out;
}

}  // namespace vx::nuvra
