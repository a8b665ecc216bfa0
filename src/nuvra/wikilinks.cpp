/*
 * Finds the links in a note's Markdown, separates links to notes from links to files, and rewrites
 * link targets without touching the text around them. The wikilink functions share one path:
 * for_each_match walks the matches and split_wikilink cuts the inner text into views. The
 * extractors then ask names_attachment which kind of target it is, and cut_context copies the
 * nearby words. Markdown links come from extract_markdown_links instead, and only those naming a
 * ".md" file are kept. Both rewriters copy the source piece by piece and replace just the target.
 * Between calls only the compiled pattern is kept.
 */
#include "nuvra/wikilinks.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "nuvra/markdown_scan.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The window first grows outwards to whole UTF-8 characters, then shrinks to whole words. Both
// word scans stop at the match, so the link itself is never cut. In a long text, a match at
// 100..110 starts from the window 40..170.
std::string cut_context(std::string_view text, std::size_t match_begin, std::size_t match_end) {
  // Comparing before subtracting keeps the unsigned offset from wrapping: a match at 100 gives 40,
  // one at 20 gives 0.
  std::size_t begin = match_begin > kWikilinkContextBytes ? match_begin - kWikilinkContextBytes : 0;
  while (begin > 0 && is_continuation_byte(text[begin])) --begin;
  std::size_t end = std::min(text.size(), match_end + kWikilinkContextBytes);
  while (end < text.size() && is_continuation_byte(text[end])) ++end;
  // A window cut inside the text starts and ends on whole words where it holds a blank to cut at:
  // a reader sees "le phare", not "hare".
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (begin > 0 && !blank(text[begin - 1])) {
    std::size_t at = begin;
    while (at < match_begin && !blank(text[at])) ++at;
    // Without a blank before the match, `begin` stays where it was: a long unbroken run is shown
    // cut rather than lost.
    if (at < match_begin) begin = at + 1;
  }
  if (end < text.size() && !blank(text[end])) {
    std::size_t at = end;
    while (at > match_end && !blank(text[at - 1])) --at;
    // `at - 1` is the index of the blank itself, and as an exclusive end it leaves that blank out.
    if (at > match_end) end = at - 1;
  }
  std::string cut(text.substr(begin, end - begin));
  // Bytes are replaced one for one, so "\r\n" becomes two spaces.
  for (char& c : cut) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(trim_white_space(cut));
}

// Calls `f(begin, end)` for each whole match of the pattern, left to right; `begin` is the first
// '[' and `end` one past the last ']'.
void for_each_match(std::string_view markdown, const std::function<void(std::size_t, std::size_t)>& f) {
  const re2::RE2& re = wikilink_regex();
  const re2::StringPiece text(markdown.data(), markdown.size());
  re2::StringPiece whole;
  std::size_t pos = 0;
  // Only the whole match is asked for: the inner text is the match less its two bracket pairs,
  // and asking for no group lets the engine stay on its fast path.
  while (pos < markdown.size() && re.Match(text, pos, markdown.size(), re2::RE2::UNANCHORED, &whole, 1)) {
    // `whole` is a view into `markdown`, so the pointer difference is the match's byte offset.
    const auto begin = static_cast<std::size_t>(whole.data() - markdown.data());
    const auto end = begin + whole.size();
    // Resuming at the end of the match prevents overlaps. A match holds at least five bytes, so
    // `pos` moves forward on each round.
    pos = end;
    f(begin, end);
  }
}

// The extensions of the files a vault keeps beside its notes. A note's own ".md" is not one.
constexpr std::array<std::string_view, 31> kAttachmentExtensions = {
    "png", "jpg", "jpeg", "gif",  "webp", "svg",  "bmp", "avif", "ico", "tif", "tiff",
    "pdf", "mp3", "wav",  "ogg",  "m4a",  "flac", "mp4", "webm", "mov", "mkv", "ogv",
    "csv", "txt", "docx", "xlsx", "pptx", "odt",  "ods", "zip",  "json"};

}  // namespace

// The inner class refuses both brackets, so a link left open does not swallow the next one: in
// "[[a [[b]]" the match is "[[b]]".
const re2::RE2& wikilink_regex() {
  // Function-local static: initialised exactly once, then only read.
  static const re2::RE2 re(R"(\[\[([^\[\]]+?)\]\])");
  return re;
}

// The bar is looked for before the '#', so a '#' in the shown text is no heading: "Plan#Budget|the
// #1 plan" gives "Plan", "Budget" and "the #1 plan". The parts are views into `inner`, whose text
// must outlive them.
WikilinkParts split_wikilink(std::string_view inner) {
  WikilinkParts parts;
  std::string_view link = inner;
  if (auto bar = inner.find('|'); bar != std::string_view::npos) {
    link = inner.substr(0, bar);
    parts.label = trim_white_space(inner.substr(bar + 1));
  }
  // Only the first '#' splits: "Plan#A#B" has the heading "A#B".
  if (auto hash = link.find('#'); hash != std::string_view::npos) {
    parts.heading = trim_white_space(link.substr(hash + 1));
    link = link.substr(0, hash);
  }
  parts.target = trim_white_space(link);
  return parts;
}

// Only what follows the last dot counts, and only if it is in the list: "photo.PNG" is a file,
// while "v1.2 notes" gives "2 notes" and stays a note. A target with no dot, or ending in one, is
// a note too.
bool names_attachment(std::string_view target) {
  const auto dot = target.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= target.size()) return false;
  const std::string ext = ascii_lower(target.substr(dot + 1));
  for (auto known : kAttachmentExtensions) {
    if (ext == known) return true;
  }
  return false;
}

std::vector<WikilinkRef> extract_wikilinks(std::string_view markdown) {
  std::vector<WikilinkRef> out;
  for_each_match(markdown, [&](std::size_t begin, std::size_t end) {
    // Two bytes of brackets go at each end: "[[Plan]]" at 10..18 gives offset 12 and length 4.
    const auto parts = split_wikilink(markdown.substr(begin + 2, end - begin - 4));
    if (parts.target.empty()) return;
    const bool embed = begin > 0 && markdown[begin - 1] == '!';
    if (names_attachment(parts.target)) return;
    // The parts are copied into strings because they are views into `markdown`. `path` is left out
    // and stays empty, which marks a wikilink.
    out.push_back({std::string(parts.target), std::string(parts.heading), cut_context(markdown, begin, end), embed});
  });
  return out;
}

std::vector<std::string> extract_attachment_embeds(std::string_view markdown) {
  std::vector<std::string> out;
  for_each_match(markdown, [&](std::size_t begin, std::size_t end) {
    // The '!' lies just before the match, not in it; a link at offset 0 has no byte before it to
    // read.
    if (begin == 0 || markdown[begin - 1] != '!') return;
    const auto parts = split_wikilink(markdown.substr(begin + 2, end - begin - 4));
    if (!parts.target.empty() && names_attachment(parts.target)) out.emplace_back(parts.target);
  });
  return out;
}

// The '!' is not looked at, so embedded files are listed along with the linked ones, repeats
// included.
std::vector<std::string> extract_file_wikilinks(std::string_view markdown) {
  std::vector<std::string> out;
  for_each_match(markdown, [&](std::size_t begin, std::size_t end) {
    const auto parts = split_wikilink(markdown.substr(begin + 2, end - begin - 4));
    if (!parts.target.empty() && names_attachment(parts.target)) out.emplace_back(parts.target);
  });
  return out;
}

// `copied` is the first source byte not yet written out. Renaming "Plan" to "Projet" in "x [[
// plan|p]] y" copies bytes 0 to 4, adds the new title, sets `copied` to 9 and later appends "|p]]
// y".
RewrittenLinks rewrite_wikilink_targets(std::string_view markdown, std::string_view old_title,
                                        std::string_view new_title) {
  RewrittenLinks out;
  // The old title is trimmed and folded as the targets are, once for all matches. A blank old
  // title matches nothing, since empty targets are skipped.
  const std::string old_key = ascii_lower(trim_white_space(old_title));
  std::size_t copied = 0;
  for_each_match(markdown, [&](std::size_t begin, std::size_t end) {
    const std::string_view inner = markdown.substr(begin + 2, end - begin - 4);
    const auto parts = split_wikilink(inner);
    if (parts.target.empty() || ascii_lower(parts.target) != old_key) return;
    // The target is a view into `inner`: its place in the text is known exactly.
    const auto at = static_cast<std::size_t>(parts.target.data() - markdown.data());
    out.markdown.append(markdown.substr(copied, at - copied));
    out.markdown.append(new_title);
    copied = at + parts.target.size();
    ++out.count;
  });
  // With no match `copied` is still 0, and the whole text comes back unchanged.
  out.markdown.append(markdown.substr(copied));
  return out;
}

namespace {

// The file name of a path, and whether it names a note (".md", any letter case).
std::string_view file_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
bool names_note_file(std::string_view path) {
  // The length test comes first because `size() - 3` would wrap on a shorter path.
  return path.size() > 3 && ascii_lower(path.substr(path.size() - 3)) == ".md" && !path.starts_with('/');
}
// Call it only on a path that passed names_note_file, as it drops three bytes unasked. "dir/.md"
// passes that test and gives an empty stem, which is why the callers check for one.
std::string_view note_stem(std::string_view path) {
  const std::string_view file = file_of(path);
  return trim_white_space(file.substr(0, file.size() - 3));
}

}  // namespace

// The two kinds of link are found in separate passes, so each entry carries its offset until the
// sort puts them in text order.
std::vector<WikilinkRef> extract_note_links(std::string_view markdown) {
  std::vector<std::pair<std::size_t, WikilinkRef>> all;
  for_each_match(markdown, [&](std::size_t begin, std::size_t end) {
    const auto parts = split_wikilink(markdown.substr(begin + 2, end - begin - 4));
    if (parts.target.empty()) return;
    const bool embed = begin > 0 && markdown[begin - 1] == '!';
    if (names_attachment(parts.target)) return;
    all.emplace_back(begin, WikilinkRef{std::string(parts.target), std::string(parts.heading),
                                        cut_context(markdown, begin, end), embed, std::nullopt});
  });
  for (auto& link : extract_markdown_links(markdown)) {
    if (link.image || !names_note_file(link.path) || note_stem(link.path).empty()) continue;
    std::string path = std::move(link.path);
    while (path.starts_with("./")) path.erase(0, 2);
    // Braced initialisers run left to right: the stem is copied out of `path` before `path` is
    // moved from. Swapping these fields would break that.
    all.emplace_back(link.begin, WikilinkRef{std::string(note_stem(path)), std::move(link.heading),
                                             cut_context(markdown, link.begin, link.end), false, std::move(path)});
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WikilinkRef> out;
  out.reserve(all.size());
  for (auto& [at, ref] : all) out.push_back(std::move(ref));
  return out;
}

RewrittenLinks rewrite_markdown_link_paths(std::string_view markdown, const NewLinkPath& new_path) {
  RewrittenLinks out;
  std::size_t copied = 0;
  for (const auto& link : extract_markdown_links(markdown)) {
    if (link.image || !names_note_file(link.path) || note_stem(link.path).empty()) continue;
    // The callback gets an empty context, and a path that still has any leading "./", which
    // extract_note_links removes.
    const WikilinkRef ref{std::string(note_stem(link.path)), link.heading, {}, false, link.path};
    auto path = new_path(ref);
    if (!path) continue;
    // The length is measured on the text as typed, not on `link.path`: a "%20" takes three bytes
    // here and one once decoded.
    const std::string_view typed = markdown.substr(link.begin, link.end - link.begin);
    // In "Projets/Plan.md#Budget" the '#' is at 15, so "#Budget" stays in the source and is copied
    // later. With no '#', `npos` is cut down to the full length.
    const std::size_t file_end = link.begin + std::min(typed.find('#'), typed.size());
    out.markdown.append(markdown.substr(copied, link.begin - copied));
    out.markdown.append(link.angled ? *path : link_address_escaped(*path));
    copied = file_end;
    ++out.count;
  }
  out.markdown.append(markdown.substr(copied));
  return out;
}

// "Mon plan (v2).md" becomes "Mon%20plan%20%28v2%29.md". The '%' is escaped too, so that a name
// holding one reads back unchanged. '/' and bytes from 0x80 up pass through, which keeps folders
// and accented letters readable.
std::string link_address_escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view("%()<>#?\\[]").find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}

// These characters would change how the link reads back: split_wikilink would take "A#B" as target
// "A" with heading "B", and a bracket would stop the pattern from matching the whole title.
bool is_linkable_title(std::string_view title) { return title.find_first_of("[]|#\r\n") == std::string_view::npos; }

}  // namespace vx::nuvra
