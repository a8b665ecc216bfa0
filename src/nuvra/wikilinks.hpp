#pragma once
// Wikilinks: [[Title]] or [[Title|shown text]] inside a note's Markdown. Pure text work, no
// database: the link rows are written by the link store from what this returns.

#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vx::nuvra {

// One wikilink occurrence, in text order.
struct WikilinkRef {
  std::string target;   // the text before the first '|', trimmed; never empty
  std::string context;  // the surrounding text, line breaks as spaces, trimmed
  bool operator==(const WikilinkRef&) const = default;
};

// Bytes of text kept on each side of a wikilink in its context.
inline constexpr std::size_t kWikilinkContextBytes = 60;

// The compiled pattern \[\[([^\[\]]+?)\]\], built once per process and shared by all threads.
const re2::RE2& wikilink_regex();

// Every wikilink of `markdown`, left to right, without overlap. A link whose target is empty after
// trimming ([[ ]], [[|x]]) is skipped. Repeated links are kept: one entry per occurrence.
std::vector<WikilinkRef> extract_wikilinks(std::string_view markdown);

}  // namespace vx::nuvra
