#pragma once
// What a note's Markdown says outside its code: the inline tags (#idée, #projet/été) and the files
// its images point at (![légende](images/plan.png)). Code blocks (fenced or indented), code spans,
// link addresses, wikilinks and bare web addresses are passed over. Pure text work.

#include <string>
#include <string_view>
#include <vector>

namespace vx::nuvra {

// The inline tags of `markdown`, without their '#', in text order, each once (A-Z folded). A tag
// starts with '#' at the start of a line or after white space, and runs over letters, digits, '_',
// '-' and '/' (a trailing '/' dropped); it holds at least one character that is not a digit (#2024
// is no tag). A heading's marks ("# Titre", "## Titre") are no tag.
std::vector<std::string> extract_inline_tags(std::string_view markdown);

// The addresses of the images of `markdown` (![text](address) or ![text](<address> "title")), in
// text order, percent escapes decoded. Web addresses (any "scheme:") and "#anchors" are left out.
std::vector<std::string> extract_image_paths(std::string_view markdown);

}  // namespace vx::nuvra
