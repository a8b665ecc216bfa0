#pragma once
// Wikilinks: [[Title]], [[Title|shown text]], [[Title#Heading]] and the embed ![[Title]] inside a
// note's Markdown. Pure text work, no database: the link rows are written by the link store from
// what this returns.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vx::nuvra {

// One wikilink occurrence, in text order.
struct WikilinkRef {
  std::string target;   // the note's title: before the first '|', then before the first '#', trimmed; never empty
  std::string heading;  // after that '#' (a heading or a block), trimmed; empty when none
  std::string context;  // the surrounding text, line breaks as spaces, trimmed
  bool embed = false;   // written ![[...]]: the note's text shown in place
  // A Markdown link ([texte](Projets/Plan.md)): the file it names from the note's folder, decoded;
  // `target` is then that file's name without ".md", the title it stands for.
  std::optional<std::string> path;
  bool operator==(const WikilinkRef&) const = default;
};

// Bytes of text kept on each side of a wikilink in its context.
inline constexpr std::size_t kWikilinkContextBytes = 60;

// The compiled pattern \[\[([^\[\]]+?)\]\], built once per process and shared by all threads.
const re2::RE2& wikilink_regex();

// The parts of a wikilink's inner text: the target, the heading and the shown text, each trimmed
// (the shown text empty when there is no '|').
struct WikilinkParts {
  std::string_view target;
  std::string_view heading;
  std::string_view label;
};
WikilinkParts split_wikilink(std::string_view inner);

// Whether an embed's target names a file kept beside the notes (an image, a PDF, a sound...) by its
// extension, rather than a note: such an embed is an attachment, not a link.
bool names_attachment(std::string_view target);

// Every wikilink of `markdown` that names a note, left to right, without overlap. A link whose
// target is empty after trimming ([[ ]], [[|x]], [[#Heading]], a heading of the note itself) and a
// link to a file kept beside the notes ([[devis.pdf]], the embed ![[photo.png]]) are skipped. Repeated links are kept:
// one entry per occurrence.
std::vector<WikilinkRef> extract_wikilinks(std::string_view markdown);

// The links of `markdown` to other notes, in text order: its wikilinks (as extract_wikilinks), and
// its Markdown links to a relative ".md" file (percent escapes and a "#heading" read), each with
// its `path`. A link to an address, an absolute path or another kind of file is no note link.
std::vector<WikilinkRef> extract_note_links(std::string_view markdown);

// The targets of attachments embedded as ![[photo.png]] (or ![[photo.png|200]]), in text order.
std::vector<std::string> extract_attachment_embeds(std::string_view markdown);
// The same with the files linked without being shown ([[devis.pdf]]), in text order.
std::vector<std::string> extract_file_wikilinks(std::string_view markdown);

// `markdown` with the target of every wikilink naming `old_title` (ASCII letters folded, as the
// store compares titles) written `new_title`; the heading, the shown text, the embed mark and the
// spaces inside the brackets stay as typed. `count` is the number of links rewritten.
struct RewrittenLinks {
  std::string markdown;
  std::size_t count = 0;
};
RewrittenLinks rewrite_wikilink_targets(std::string_view markdown, std::string_view old_title,
                                        std::string_view new_title);

// `markdown` with the file of each Markdown link to a note replaced by what `new_path` answers for
// it (a '/'-separated path, written escaped, or as it is inside <...>), its "#heading" as typed;
// a link it answers none for stays.
using NewLinkPath = std::function<std::optional<std::string>(const WikilinkRef& link)>;
RewrittenLinks rewrite_markdown_link_paths(std::string_view markdown, const NewLinkPath& new_path);

// `name` as a Markdown address writes it: the characters an address cannot hold escaped (%20 for a
// space), the others as they are.
std::string link_address_escaped(std::string_view name);

// Whether `title` can stand as a wikilink's target: it holds none of [ ] | # and no line break.
bool is_linkable_title(std::string_view title);

}  // namespace vx::nuvra
