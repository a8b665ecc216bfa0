#pragma once
// The words of marked-up documents: HTML (and the XHTML of an EPUB) without its markup, and RTF
// without its control words. Both readers go through their input once, keep no more than the
// text asked for, and bound what they nest; they run in the text child (valtrix-text).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vx::text {

// The text of an HTML page: tags, comments, scripts and styles left out, character references
// decoded, blocks on lines of their own, runs of white space made one. Bytes that are not UTF-8
// are read as Windows-1252. At most `max` bytes (a whole character).
std::string html_text(std::string_view html, std::size_t max);

// The text of an RTF document: paragraphs on lines of their own, \'hh bytes read in the
// document's code page (Windows-1252 unless it says another of the usual ones), \u characters,
// tables of fonts, colours, styles, pictures and other destinations left out. Refused: what does
// not start as RTF, and groups nested deeper than 512.
std::expected<std::string, std::string> rtf_text(std::string_view rtf, std::size_t max);

// Appends `s` to `out` without passing `max` bytes, cut at a whole character; false once full.
bool append_bounded(std::string& out, std::string_view s, std::size_t max);

}  // namespace vx::text
