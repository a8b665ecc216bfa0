#pragma once
// One Markdown file of a folder of notes, read as a note: its title (the front matter's, else the
// file's name), its tags (front matter, then inline), its aliases, its times, the files it shows
// and the number of its links to notes. Pure text work; the file system and the store are elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

// A file the note shows or links to: ![[photo.png]] or [[devis.pdf]] (found by name anywhere in the
// folder, as vaults do), ![texte](images/photo.png) or [devis](pièces/devis.pdf) (a path from the
// note's folder, else from the chosen folder's top).
struct AttachmentRef {
  std::string name;  // as the note writes it ("./" dropped)
  bool by_name = false;
  bool operator==(const AttachmentRef&) const = default;
};

struct VaultNote {
  std::string rel_path;
  std::string title;
  std::string content_md;  // the text as typed, without the keys taken from its front matter
  std::string content_text;  // its plain-text copy, for search
  bool had_controls = false;  // control or bidirectional characters were dropped from its labels
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> updated_ms;
  std::vector<AttachmentRef> attachments;  // each name once
  std::size_t links = 0;
  std::vector<WikilinkRef> wikilinks;  // wikilinks and Markdown links to notes, in text order, `links` of them
};

// `bytes` is valid UTF-8 (a byte-order mark at its start is dropped).
VaultNote read_vault_note(std::string_view rel_path, std::string_view bytes);

// The title a file gives when its front matter names none: its name without ".md", trimmed,
// "Sans titre" when nothing is left, cut to 500 bytes on a character boundary.
std::string title_from_file_name(std::string_view rel_path);

// `s` cut to at most `max` bytes on a character boundary.
std::string cut_utf8(std::string_view s, std::size_t max);

// `dir/name`, or `name` at the top.
std::string join_rel(std::string_view dir, std::string_view name);

// The folder part of a relative path ("a/b" for "a/b/c.md"; empty at the top).
std::string_view folder_part(std::string_view rel_path);

// `ref` read from the folder `dir` ('/'-separated, "." and ".." resolved), or none when it climbs
// above the top or is empty.
std::optional<std::string> path_below(std::string_view dir, std::string_view ref);

// Where the attachment `ref` of the note at `note_rel` lies among `files` (the folder's paths,
// sorted), or the reason it is not kept (reason::kAttachmentMissing, reason::kAttachmentOutside).
Expected<std::string, std::string_view> locate_attachment(std::string_view note_rel, const AttachmentRef& ref,
                                                          const std::vector<std::string>& files);

// The media type a file's extension says, "application/octet-stream" otherwise.
std::string media_type_of(std::string_view name);

}  // namespace vx::nuvra
