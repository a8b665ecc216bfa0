/*
 * Reads the block between "---" lines at the head of a Markdown text, and writes such a block
 * back. Reading finds the two fences, groups the lines into top-level entries, takes the known
 * keys whose values it can read, and keeps the other entries as typed. A value in an unsupported
 * form makes its helper answer none, which sends that entry to the kept lines instead of failing
 * the note. The writer first runs the reader over the note's own text, so that its foreign lines
 * can follow the fields written.
 */
#include "nuvra/front_matter.hpp"

#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

// A line's text without its end ("\n" or "\r\n"), and the whole line with it.
struct Line {
  // Both views point into the text given to read_front_matter, so a Line must not outlive it.
  std::string_view text;
  std::string_view whole;
};

std::string_view without_end(std::string_view line) {
  // The order matters: "\r" is at the end only once "\n" is gone, so "a\r\n" becomes "a".
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Trailing blanks are allowed but leading ones are not. The form "..." can close a block but not
// open one.
bool is_fence(std::string_view text, bool closing) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text == "---" || (closing && text == "...");
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One top-level key of the block with the lines that belong to it (or lines before any key).
struct Entry {
  std::string key;  // ASCII letters folded; empty for lines before the first key
  // Still holds the blanks and any comment after the colon; the readers trim it.
  std::string_view inline_value;
  std::vector<std::string_view> more;  // the following lines, without their ends
  std::string raw;                      // every line as typed
};

// "key: value" at the start of a line: the position of the ':' that ends the key, or none.
std::optional<std::size_t> key_end(std::string_view text) {
  // Such a line belongs to the entry above it: indented continuations, comments and "- item" lines
  // do not start a key.
  if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '#' || text.front() == '-') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A colon counts only before a blank or the end of the line. In "a:b: c" the one at 1 is
    // passed over and the result is 3, while "12:30" has no key at all.
    if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t')) return i;
  }
  return std::nullopt;
}

// Does not check its input: read_quoted must have refused surrogates and values above 0x10FFFF
// before. For example U+00E9 takes the second branch and gives the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Eight digits fill the 32 bits exactly, so longer input would lose its top digits; the callers
// pass 2, 4 or 8.
std::optional<char32_t> hex_value(std::string_view digits) {
  char32_t v = 0;
  for (char c : digits) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// A quoted scalar starting at s[0] (a double or a single quote): its value, and in `rest` what
// follows the closing quote. None when it does not close or holds an escape not read here.
std::optional<std::string> read_quoted(std::string_view s, std::string_view& rest) {
  // s must not be empty. The callers have looked at its first character before calling.
  const char q = s.front();
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    // Inside single quotes a doubled quote is the sole escape: 'l''eau' reads as l'eau. A
    // backslash there is an ordinary character.
    if (q == '\'' && c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      rest = s.substr(i + 1);
      return out;
    }
    if (q == '"' && c == '"') {
      rest = s.substr(i + 1);
      return out;
    }
    if (q == '"' && c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char e = s[i + 1];
      // Steps over the backslash and the letter, so for the x, u and U forms i stands on the first
      // hex digit.
      i += 2;
      std::size_t digits = 0;
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '0': out += '\0'; break;
        case ' ': out += ' '; break;
        case 'x': digits = 2; break;
        case 'u': digits = 4; break;
        case 'U': digits = 8; break;
        // An unknown escape refuses the whole scalar, so the entry keeps its typed lines instead
        // of losing a character.
        default: return std::nullopt;
      }
      // Zero means the switch has already added the character; the rest is for the hex forms.
      if (digits == 0) continue;
      if (i + digits > s.size()) return std::nullopt;
      auto v = hex_value(s.substr(i, digits));
      if (!v) return std::nullopt;
      i += digits;
      // A surrogate pair written as two \u escapes (as JSON writers do).
      if (*v >= 0xD800 && *v <= 0xDBFF && i + 6 <= s.size() && s.substr(i, 2) == "\\u") {
        if (auto low = hex_value(s.substr(i + 2, 4)); low && *low >= 0xDC00 && *low <= 0xDFFF) {
          *v = 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
      }
      if ((*v >= 0xD800 && *v <= 0xDFFF) || *v > 0x10FFFF) return std::nullopt;
      append_utf8(out, *v);
      continue;
    }
    out += c;
    ++i;
  }
  // The text ended before the closing quote. Quoted values running over several lines end up here
  // too, since just the first line is given.
  return std::nullopt;
}

bool is_comment_or_blank(std::string_view rest) {
  rest = trim_ascii(rest);
  return rest.empty() || rest.front() == '#';
}

// A plain scalar ends before " #" (a comment).
std::string_view plain_part(std::string_view s) {
  // "C# notes" keeps its sign because no blank stands before it, while "C #notes" gives "C".
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) return trim_ascii(s.substr(0, i));
  }
  return trim_ascii(s);
}

// In YAML these characters open block texts, maps, anchors, aliases and tags, or are reserved. A
// '[' is left out because read_list handles it; read_scalar refuses it separately.
bool starts_unread_form(char c) {
  return c == '|' || c == '>' || c == '{' || c == '&' || c == '*' || c == '!' || c == '@' || c == '`' || c == '%';
}

struct Scalar {
  std::string value;
  // Lets add_aliases tell a comma inside quotes, which is part of the name, from one that
  // separates names.
  bool quoted = false;
};

// One scalar value, possibly continued (folded) on the lines below. None for the forms not read.
std::optional<Scalar> read_scalar(std::string_view first, const std::vector<std::string_view>& more) {
  first = trim_ascii(first);
  if (!first.empty() && (first.front() == '"' || first.front() == '\'')) {
    std::string_view rest;
    auto v = read_quoted(first, rest);
    if (!v || !is_comment_or_blank(rest)) return std::nullopt;
    // After a closed quote the following lines may hold comments or blanks; other text would be
    // lost if the value were taken.
    for (auto m : more) {
      if (!is_comment_or_blank(m)) return std::nullopt;
    }
    return Scalar{std::move(*v), true};
  }
  if (!first.empty() && (starts_unread_form(first.front()) || first.front() == '[')) return std::nullopt;
  // Lines below are folded in with one space each: "Un long" followed by "  titre # x" gives "Un
  // long titre".
  std::string out(plain_part(first));
  for (auto m : more) {
    auto t = trim_ascii(m);
    if (t.empty() || t.front() == '#') continue;
    // A list item or a nested key below means that the value is not a scalar. Refusing it keeps
    // the structure as typed instead of flattening it into text.
    if (t.front() == '-' && (t.size() == 1 || t[1] == ' ')) return std::nullopt;
    if (starts_unread_form(t.front()) || key_end(t)) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += plain_part(t);
  }
  return Scalar{std::move(out), false};
}

// The items of a flow list "[a, 'b', "c"]". None for nested lists or maps.
std::optional<std::vector<Scalar>> read_flow(std::string_view s) {
  std::vector<Scalar> out;
  std::size_t i = 1;  // past '['
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return std::nullopt;
    // After the closing bracket only blanks or a comment may follow. Arriving here right after a
    // comma is accepted, so "[a, ]" gives the single item a.
    if (s[i] == ']') return is_comment_or_blank(s.substr(i + 1)) ? std::optional(out) : std::nullopt;
    if (s[i] == '[' || s[i] == '{') return std::nullopt;
    if (s[i] == '"' || s[i] == '\'') {
      std::string_view rest;
      auto v = read_quoted(s.substr(i), rest);
      if (!v) return std::nullopt;
      out.push_back({std::move(*v), true});
      // rest is the tail of s after the closing quote, so the difference in sizes is the index
      // where it starts.
      i = s.size() - rest.size();
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    } else {
      const std::size_t start = i;
      while (i < s.size() && s[i] != ',' && s[i] != ']') ++i;
      auto item = trim_ascii(s.substr(start, i - start));
      // Nothing between two commas is skipped: "[a,,b]" has two items.
      if (!item.empty()) out.push_back({std::string(item), false});
    }
    if (i >= s.size()) return std::nullopt;
    // A comma is stepped over, and a ']' is left for the test at the top of the loop. Other text
    // after an item, as in ["a" b], refuses the list.
    if (s[i] == ',') ++i;
    else if (s[i] != ']') return std::nullopt;
  }
}

// A list value: a flow list, a block list, or one scalar. `split` tells whether the items came as
// one plain or quoted scalar (comma text) rather than as a list.
struct ListValue {
  std::vector<Scalar> items;
  bool from_scalar = false;
};

std::optional<ListValue> read_list(const Entry& e) {
  auto first = trim_ascii(e.inline_value);
  // Nothing after the colon means a block list below. A bare "tags:" gives an empty list, which
  // still counts as read, so its line is not kept.
  if (first.empty() || first.front() == '#') {
    ListValue out;
    for (auto m : e.more) {
      auto t = trim_ascii(m);
      if (t.empty() || t.front() == '#') continue;
      // The dash must stand alone or before a blank, so "-a" refuses the list. A lone "-" is an
      // empty item and is dropped below.
      if (t.front() != '-' || (t.size() > 1 && t[1] != ' ' && t[1] != '\t')) return std::nullopt;
      // Each item is read from its own line alone. A continuation line under it does not start
      // with a dash and refuses the list.
      auto item = read_scalar(t.substr(1), {});
      if (!item) return std::nullopt;
      if (!item->value.empty()) out.items.push_back(std::move(*item));
    }
    return out;
  }
  if (first.front() == '[') {
    // A flow list may run over several lines; they are joined with spaces so that read_flow sees
    // one text.
    std::string joined(first);
    for (auto m : e.more) {
      joined += ' ';
      joined += trim_ascii(m);
    }
    auto items = read_flow(joined);
    if (!items) return std::nullopt;
    return ListValue{std::move(*items), false};
  }
  // Comes last, because read_scalar refuses what opens with '['. The flag tells add_tags and
  // add_aliases that they may split the text.
  auto one = read_scalar(first, e.more);
  if (!one) return std::nullopt;
  ListValue out;
  out.from_scalar = true;
  if (!one->value.empty()) out.items.push_back(std::move(*one));
  return out;
}

void add_unique(std::vector<std::string>& into, std::unordered_set<std::string>& seen, std::string_view v) {
  v = trim_white_space(v);
  if (v.empty()) return;
  // Compared with ASCII letters folded, but stored as typed: "Work" then "work" leaves "Work". The
  // set is shared between calls, so this also holds across several entries.
  if (seen.insert(ascii_lower(v)).second) into.emplace_back(v);
}

void add_tags(std::vector<std::string>& into, std::unordered_set<std::string>& seen, const ListValue& list) {
  for (const auto& item : list.items) {
    std::string_view v = item.value;
    // "a, b" and "a b" as one value are several tags; a list item is one.
    const bool split = list.from_scalar;
    std::size_t start = 0;
    // For the scalar "#a, b" the pieces are "#a", an empty one and "b", giving the tags a and b.
    // The last piece sets start to size + 1, which ends the loop. A list item is taken whole in
    // one pass.
    while (start <= v.size()) {
      std::size_t end = split ? v.find_first_of(", \t", start) : std::string_view::npos;
      if (end == std::string_view::npos) end = v.size();
      std::string_view tag = trim_white_space(v.substr(start, end - start));
      while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
      add_unique(into, seen, tag);
      start = end + 1;
    }
  }
}

void add_aliases(std::vector<std::string>& into, std::unordered_set<std::string>& seen, const ListValue& list) {
  for (const auto& item : list.items) {
    // List items and quoted scalars are one alias each. A plain scalar is split at commas but not
    // at spaces, since an alias may have several words: big cat, feline gives two.
    if (!list.from_scalar || item.quoted) {
      add_unique(into, seen, item.value);
      continue;
    }
    std::string_view v = item.value;
    std::size_t start = 0;
    while (start <= v.size()) {
      std::size_t end = v.find(',', start);
      if (end == std::string_view::npos) end = v.size();
      add_unique(into, seen, v.substr(start, end - start));
      start = end + 1;
    }
  }
}

// The title, tags and aliases without the characters a label may not hold, each value once still.
void drop_label_controls(FrontMatter& front) {
  auto clean = [&](std::string& v) {
    if (!holds_label_controls(v)) return;
    // Tells the caller that a value was changed, so it is set only when a control was really
    // found.
    front.had_controls = true;
    v = std::string(trim_white_space(label_without_controls(v)));
  };
  if (front.title) {
    clean(*front.title);
    // A title made up of nothing but controls and blanks counts as no title.
    if (front.title->empty()) front.title.reset();
  }
  for (auto* list : {&front.tags, &front.aliases}) {
    // Deduplicated again, because two values that differed just by a control character become
    // equal once cleaned.
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (auto& v : *list) {
      clean(v);
      if (!v.empty() && seen.insert(ascii_lower(v)).second) kept.push_back(std::move(v));
    }
    *list = std::move(kept);
  }
}

// None covers unknown keys and the lines before the first key; take() refuses it, which keeps
// their lines.
enum class Field { None, Title, Tags, Aliases, Created, Updated };

// The key must come already folded to lower case, as the comparisons are exact.
Field field_of(std::string_view key, FrontMatterKeys keys) {
  if (key == "tags" || key == "tag") return Field::Tags;
  if (key == "aliases" || key == "alias") return Field::Aliases;
  // With Labels only tags and aliases are taken, so title and dates stay in the note's kept lines.
  if (keys == FrontMatterKeys::Labels) return Field::None;
  if (key == "title") return Field::Title;
  if (key == "created") return Field::Created;
  if (key == "updated") return Field::Updated;
  return Field::None;
}

// Takes the entry into `front` when it holds a value in a form read here; false to keep its lines.
bool take(const Entry& e, Field field, FrontMatter& front, std::unordered_set<std::string>& tag_seen,
          std::unordered_set<std::string>& alias_seen) {
  switch (field) {
    case Field::None: return false;
    case Field::Tags: {
      auto list = read_list(e);
      if (!list) return false;
      // A repeated key, or "tag" beside "tags", adds to the same list, while a later title or date
      // replaces the earlier one.
      add_tags(front.tags, tag_seen, *list);
      return true;
    }
    case Field::Aliases: {
      auto list = read_list(e);
      if (!list) return false;
      add_aliases(front.aliases, alias_seen, *list);
      return true;
    }
    case Field::Title: {
      auto v = read_scalar(e.inline_value, e.more);
      if (!v) return false;
      // A blank title counts as read but sets nothing, so its line goes and an earlier title
      // stands.
      if (auto t = trim_white_space(v->value); !t.empty()) front.title = std::string(t);
      return true;
    }
    case Field::Created:
    case Field::Updated: {
      auto v = read_scalar(e.inline_value, e.more);
      if (!v) return false;
      auto ms = parse_iso_time(v->value);
      // A date that cannot be read keeps its line in the note.
      if (!ms) return false;
      (field == Field::Created ? front.created_ms : front.updated_ms) = ms;
      return true;
    }
  }
  return false;
}

// A JSON string is also a valid double-quoted YAML scalar, and read_quoted knows the JSON escapes,
// so what is written here can be read back.
std::string yaml_quoted(std::string_view s) { return write_json(Json(std::string(s))); }

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += yaml_quoted(items[i]);
  }
  return out + "]";
}

// Digits of a fixed count at `s[i]`; advances `i`.
std::optional<int> digits(std::string_view s, std::size_t& i, std::size_t n) {
  // Asks for exactly n digits, so "7" fails where two are wanted. On failure i is left where it
  // was.
  if (i + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  i += n;
  return v;
}

}  // namespace

SplitNote read_front_matter(std::string_view markdown, FrontMatterKeys keys) {
  SplitNote out;
  // These three values are the answer for a text without a block, so the early returns below can
  // hand out `out` as it is.
  out.markdown = std::string(markdown);
  out.after = out.markdown;
  out.body = out.markdown;

  const std::size_t first_end = markdown.find('\n');
  // The opening fence must be the very first line and have a line end. A text that is just "---"
  // has no block.
  if (first_end == std::string_view::npos || !is_fence(without_end(markdown.substr(0, first_end + 1)), false)) {
    return out;
  }
  const std::string_view open_line = markdown.substr(0, first_end + 1);
  std::vector<Line> block;
  std::size_t pos = first_end + 1;
  std::optional<std::size_t> close_begin;
  while (pos < markdown.size()) {
    // Bounds the search for the closing fence. A block over either limit is treated as plain text,
    // not cut short.
    if (pos - open_line.size() > kMaxFrontMatterBytes || block.size() > kMaxFrontMatterLines) return out;
    std::size_t end = markdown.find('\n', pos);
    end = end == std::string_view::npos ? markdown.size() : end + 1;
    const std::string_view whole = markdown.substr(pos, end - pos);
    if (is_fence(without_end(whole), true)) {
      close_begin = pos;
      pos = end;
      break;
    }
    block.push_back({without_end(whole), whole});
    pos = end;
  }
  // An opening "---" that is never closed is ordinary Markdown, so the whole text stays the body.
  if (!close_begin) return out;
  const std::string_view close_line = markdown.substr(*close_begin, pos - *close_begin);

  out.front.present = true;
  // `after` is the text right behind the closing fence; `body` is the same less one blank line, so
  // further blank lines are kept.
  out.after = std::string(markdown.substr(pos));
  std::string_view body = out.after;
  if (body.starts_with("\r\n")) body.remove_prefix(2);
  else if (body.starts_with('\n')) body.remove_prefix(1);
  out.body = std::string(body);

  // Starts with one entry without a key, which collects lines before the first key and makes
  // back() valid from the start.
  std::vector<Entry> entries(1);
  for (const auto& line : block) {
    if (auto colon = key_end(line.text)) {
      Entry e;
      // Trimmed as well as folded, so "Tags : a" is found under "tags".
      e.key = ascii_lower(trim_ascii(line.text.substr(0, *colon)));
      e.inline_value = line.text.substr(*colon + 1);
      entries.push_back(std::move(e));
    } else {
      entries.back().more.push_back(line.text);
    }
    // Runs after the push, so a key line goes to its own entry. The whole line is added with its
    // end, so the text can be put back exactly.
    entries.back().raw += line.whole;
  }

  std::unordered_set<std::string> tag_seen, alias_seen;
  out.kept.clear();
  // Entries are visited in file order, so the kept lines keep theirs.
  for (const auto& e : entries) {
    const Field field = e.key.empty() ? Field::None : field_of(e.key, keys);
    if (take(e, field, out.front, tag_seen, alias_seen)) {
      out.front.took_any = true;
    } else {
      out.kept += e.raw;
      if (!e.raw.empty()) out.kept_entries.emplace_back(e.key, e.raw);
    }
  }
  // With nothing taken, markdown remains the text as given, although present, after, body and the
  // kept lines have been filled in.
  if (!out.front.took_any) return out;
  drop_label_controls(out.front);
  // The block is rebuilt around the kept lines with the original fences. "---\ntags: a\nfoo:
  // 1\n---\nX" gives "---\nfoo: 1\n---\nX"; without the foo line nothing is left to fence, and the
  // result is "X".
  out.markdown = out.kept.empty() ? out.body : std::string(open_line) + out.kept + std::string(close_line) + out.after;
  return out;
}

std::string write_note_file(const NoteFileFields& fields, std::string_view content_md) {
  SplitNote own = read_front_matter(content_md, FrontMatterKeys::All);
  // Strict readers refuse a key written twice: ours stand, the block's own go.
  std::string kept;
  // Such a key is among the kept entries when its value could not be read. The other keys stay,
  // including unreadable "tag" and "alias" ones, whose names differ from those written here.
  for (const auto& [key, raw] : own.kept_entries) {
    if (key != "title" && key != "tags" && key != "aliases" && key != "created" && key != "updated") kept += raw;
  }
  own.kept = std::move(kept);
  std::string out = "---\n";
  out += "title: " + yaml_quoted(fields.title) + "\n";
  out += "tags: " + quoted_list(fields.tags) + "\n";
  out += "aliases: " + quoted_list(fields.aliases) + "\n";
  out += "created: " + format_iso_time(fields.created_ms) + "\n";
  out += "updated: " + format_iso_time(fields.updated_ms) + "\n";
  // The blank line after the fence is the one read_front_matter removes, so reading the file back
  // gives content_md again as the body.
  if (!own.front.present) {
    out += "---\n\n";
    out += content_md;
    return out;
  }
  // The note's own block: its other lines follow ours, and its text comes as it stands after it.
  out += own.kept;
  if (!own.kept.empty() && !own.kept.ends_with('\n')) out += '\n';
  out += "---\n";
  // With no foreign lines one blank line is set and body follows, so blank lines do not pile up
  // over repeated writes. Otherwise the text after the fence is copied as it was.
  if (own.kept.empty()) {
    out += "\n";
    out += own.body;
  } else {
    out += own.after;
  }
  return out;
}

// Accepts a date alone, or with hours and minutes, then optional seconds, fraction and zone. For
// example 1970-01-02T01:00+01:00 is 86400000 + 3600000 - 3600000 = 86400000.
std::optional<std::int64_t> parse_iso_time(std::string_view text) {
  const std::string_view s = trim_ascii(text);
  std::size_t i = 0;
  // The character at s[i] is `c`; steps over it.
  auto expect = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  auto y = digits(s, i, 4);
  if (!y || !expect('-')) return std::nullopt;
  auto mo = digits(s, i, 2);
  if (!mo || !expect('-')) return std::nullopt;
  auto d = digits(s, i, 2);
  if (!d) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*mo)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() refuses days that the month does not have, such as 30 February.
  if (!ymd.ok() || *y < 1970) return std::nullopt;
  std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::sys_days(ymd).time_since_epoch()).count();
  // A date without a time is midnight UTC.
  if (i == s.size()) return ms;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
  ++i;
  auto h = digits(s, i, 2);
  if (!h || *h > 23 || !expect(':')) return std::nullopt;
  auto mi = digits(s, i, 2);
  if (!mi || *mi > 59) return std::nullopt;
  int sec = 0, frac_ms = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    auto se = digits(s, i, 2);
    // 60 is let through for a leap second; the sum below makes it the first second of the next
    // minute.
    if (!se || *se > 60) return std::nullopt;
    sec = *se;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      const std::size_t start = i;
      // ".25" adds 2 * 100 and 5 * 10, so 250. After three digits scale is 0, so further digits
      // are stepped over without effect.
      int scale = 100;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac_ms += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return std::nullopt;
    }
  }
  ms += ((static_cast<std::int64_t>(*h) * 60 + *mi) * 60 + sec) * 1000 + frac_ms;
  while (i < s.size() && s[i] == ' ') ++i;
  // A time without a zone is read as UTC.
  if (i == s.size()) return ms;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size() ? std::optional(ms) : std::nullopt;
  if (s[i] != '+' && s[i] != '-') return std::nullopt;
  const int sign = s[i++] == '+' ? 1 : -1;
  auto oh = digits(s, i, 2);
  if (!oh || *oh > 23) return std::nullopt;
  // The colon is optional, and so are the minutes: +02, +0200 and +02:00 are the same offset.
  if (i < s.size() && s[i] == ':') ++i;
  int om = 0;
  if (i < s.size()) {
    auto m = digits(s, i, 2);
    if (!m || *m > 59) return std::nullopt;
    om = *m;
  }
  if (i != s.size()) return std::nullopt;
  // Zones ahead of UTC have a positive offset, which is subtracted to get back to UTC.
  ms -= sign * (static_cast<std::int64_t>(*oh) * 60 + om) * 60'000;
  // The offset can move a time before the epoch: 1970-01-01T00:00+01:00 comes to -3600000 and is
  // refused.
  return ms < 0 ? std::nullopt : std::optional(ms);
}

std::string format_iso_time(std::int64_t epoch_ms) {
  using namespace std::chrono;
  // Times before the epoch are written as the epoch itself, which keeps the output within what
  // parse_iso_time accepts.
  const sys_time<milliseconds> t{milliseconds{epoch_ms < 0 ? 0 : epoch_ms}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  // Milliseconds since midnight, from which the clock fields are divided out. For 90061007 the day
  // is 1970-01-02 and 3661007 remains, written as 01:01:01.007Z.
  const auto in_day = duration_cast<milliseconds>(t - day).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), in_day / 3'600'000,
                     (in_day / 60'000) % 60, (in_day / 1000) % 60, in_day % 1000);
}

}  // namespace vx::nuvra
