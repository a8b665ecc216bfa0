#pragma once
// The plain-text copy of a note, which full-text search indexes beside its title: the words of its
// Markdown without the markup, read as CommonMark with the tables and strikethrough of GitHub's
// dialect and the notes' wikilinks. Pure text work.
//
//   - one line per paragraph, heading, list item, quoted block or table cell, each trimmed, empty
//     ones left out; a line break inside a paragraph stays;
//   - a link as its text, a wikilink as the text it shows ([[Plan|le plan]] → "le plan",
//     [[Plan#Étapes]] → "Plan › Étapes"), an embedded note the same, an embedded file not at all;
//   - an image as its description, as typed; code (in line or in a block) as written;
//   - emphasis and strikethrough marks dropped, backslash escapes and character references read;
//   - raw HTML stays text, as the preview shows it.
//
// Bounded: containers nest at most kMaxNoteTextNesting deep (deeper lines are read as text), and
// a link's text is looked for in at most kMaxLinkLabelBytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::nuvra {

inline constexpr int kMaxNoteTextNesting = 32;
inline constexpr std::size_t kMaxLinkLabelBytes = 16 * 1024;

std::string note_text(std::string_view markdown);

}  // namespace vx::nuvra
