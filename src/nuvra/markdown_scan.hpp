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

// The links and images of `markdown` to local files ([texte](Projets/Plan%20A.md#Étapes),
// [devis](<pièces/devis 2.pdf>), ![plan](plan.png)), in text order: web addresses (any "scheme:")
// and "#anchors" are left out.
struct MarkdownLink {
  std::string path;       // the address before any '#', percent escapes decoded
  std::string heading;    // after the '#', decoded; empty when none
  bool image = false;     // written ![...](...)
  std::size_t begin = 0;  // the address as typed in `markdown` (inside <> when so written), with
  std::size_t end = 0;    // its '#' part
  bool angled = false;    // written <...>
};
std::vector<MarkdownLink> extract_markdown_links(std::string_view markdown);

// `%XX` escapes decoded; other bytes as they are.
std::string percent_decoded(std::string_view s);

}  // namespace vx::nuvra
