/*
 * Reads one Markdown file's text into a VaultNote and works out where the files it names lie.
 * read_vault_note splits off the front matter, settles the title, merges the tags, then gathers
 * links to notes and references to other files. Those references stay as names until
 * locate_attachment matches them against a sorted list of paths, using path_below to resolve "."
 * and "..". Nothing is opened here: paths are handled as text alone, and the caller does the
 * reading.
 */
#include "nuvra/transfer/vault.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "nuvra/front_matter.hpp"
#include "nuvra/markdown_scan.hpp"
#include "nuvra/note_text.hpp"
#include "nuvra/text.hpp"
#include "nuvra/transfer/folder.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

namespace {

constexpr std::size_t kMaxTitleBytes = 500;
constexpr std::string_view kUntitled = "Sans titre";

// Trims after cutting, so a space left at the cut goes too; the result may be shorter than max, or
// empty.
std::string cut_to(std::string_view s, std::size_t max) { return std::string(trim_white_space(cut_utf8(s, max))); }

std::string_view file_name_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Keys are in lower case because media_type_of lowers the extension before comparing. The size
// must match the number of entries: a slot left over would be an empty pair, and a name ending in
// a dot would match it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMediaTypes = {{
    {"png", "image/png"},    {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},  {"svg", "image/svg+xml"}, {"bmp", "image/bmp"},         {"avif", "image/avif"},
    {"ico", "image/x-icon"}, {"tif", "image/tiff"},    {"tiff", "image/tiff"},       {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},   {"wav", "audio/wav"},     {"ogg", "audio/ogg"},         {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},  {"mp4", "video/mp4"},     {"webm", "video/webm"},       {"mov", "video/quicktime"},
    {"csv", "text/csv"},     {"txt", "text/plain"},    {"json", "application/json"}, {"zip", "application/zip"},
}};

}  // namespace

std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // s is longer than max here, so s[end] is in range. Stepping back over continuation bytes drops
  // a split character whole: "né" is 3 bytes, and cut to 2 it gives "n".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::string join_rel(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

std::string_view folder_part(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : rel_path.substr(0, slash);
}

std::string title_from_file_name(std::string_view rel_path) {
  std::string_view name = file_name_of(rel_path);
  if (name.size() >= 3 && ascii_lower(name.substr(name.size() - 3)) == ".md") name.remove_suffix(3);
  const std::string cleaned = label_without_controls(name);
  // From here name points into cleaned, which must live until the title is copied out. A file
  // called just ".md" has nothing left and gets kUntitled.
  name = trim_white_space(cleaned);
  if (name.empty()) return std::string(kUntitled);
  return cut_to(name, kMaxTitleBytes);
}

std::optional<std::string> path_below(std::string_view dir, std::string_view ref) {
  // A stack of components, filled from dir and then ref, where ".." pops one. From "a/b",
  // "../img/x.png" gives "a/img/x.png", while "../../../x.png" finds the stack empty and fails.
  // Empty parts are skipped, so a leading or doubled '/' changes nothing.
  std::vector<std::string_view> parts;
  auto push = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
    return true;
  };
  if (!push(dir) || !push(ref) || parts.empty()) return std::nullopt;
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

VaultNote read_vault_note(std::string_view rel_path, std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  VaultNote note;
  note.rel_path = std::string(rel_path);
  SplitNote split = read_front_matter(bytes, FrontMatterKeys::All);
  note.title = split.front.title ? cut_to(*split.front.title, kMaxTitleBytes) : title_from_file_name(rel_path);
  // A front matter title can be present yet empty once trimmed; the file name then serves.
  if (note.title.empty()) note.title = title_from_file_name(rel_path);
  note.had_controls = split.front.had_controls || holds_label_controls(file_name_of(rel_path));
  note.content_md = std::move(split.markdown);
  note.created_ms = split.front.created_ms;
  note.updated_ms = split.front.updated_ms;
  note.aliases = std::move(split.front.aliases);

  // Tags are compared in lower case but kept as first written, front matter first: "Projet" there
  // and "projet" in the text leave only "Projet".
  std::unordered_set<std::string> seen;
  for (auto& t : split.front.tags) {
    if (seen.insert(ascii_lower(t)).second) note.tags.push_back(std::move(t));
  }
  for (auto& t : extract_inline_tags(split.body)) {
    if (seen.insert(ascii_lower(t)).second) note.tags.push_back(std::move(t));
  }

  note.wikilinks = extract_note_links(note.content_md);
  note.content_text = note_text(note.content_md);
  note.links = note.wikilinks.size();
  // Shared by both loops below, and the first mention wins. Wikilinks go first, so a file named
  // both ways keeps by_name and with it the search through the whole folder.
  std::unordered_set<std::string> named;
  auto add = [&](std::string_view name, bool by_name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    if (name.empty() || !named.insert(std::string(name)).second) return;
    note.attachments.push_back({std::string(name), by_name});
  };
  // Every file the note shows or links to: by name anywhere in the folder for a wikilink, by its
  // path for a Markdown link or image.
  for (const auto& e : extract_file_wikilinks(split.body)) add(e, true);
  // Links to .md files are skipped, as they are not attachments, but an image is added whatever
  // its extension. An image's name is cut from split.body by the link's offsets and
  // percent-decoded, so the offsets must come from a scan of that same text. The bool called note
  // hides the VaultNote inside the loop; add still fills the outer one.
  for (const auto& l : extract_markdown_links(split.body)) {
    const std::string_view path = l.path;
    const bool note = path.size() > 3 && ascii_lower(path.substr(path.size() - 3)) == ".md";
    if (l.image || !note) add(l.image ? percent_decoded(split.body.substr(l.begin, l.end - l.begin)) : l.path, false);
  }
  return note;
}

Expected<std::string, std::string_view> locate_attachment(std::string_view note_rel, const AttachmentRef& ref,
                                                          const std::vector<std::string>& files) {
  // Needs files in ascending byte order, or paths that are there may be missed.
  auto present = [&](const std::string& p) { return std::binary_search(files.begin(), files.end(), p); };
  const bool absolute = ref.name.starts_with('/');
  // For the note "a/n.md", "img/x.png" is tried as "a/img/x.png", then as "img/x.png". A name
  // starting with '/' is tried from the top only.
  std::optional<std::string> beside = absolute ? std::nullopt : path_below(folder_part(note_rel), ref.name);
  std::optional<std::string> from_top = path_below("", ref.name);
  if (!beside && !from_top) return std::unexpected(reason::kAttachmentOutside);
  if (beside && present(*beside)) return *beside;
  if (from_top && present(*from_top)) return *from_top;
  if (ref.by_name) {
    // A vault finds an embedded file by its name wherever it lies: the first in path order.
    const std::string_view wanted = file_name_of(ref.name);
    for (const auto& f : files) {
      if (file_name_of(f) == wanted) return f;
    }
  }
  if (!beside && !absolute) return std::unexpected(reason::kAttachmentOutside);
  return std::unexpected(reason::kAttachmentMissing);
}

std::string media_type_of(std::string_view name) {
  // Takes what follows the last dot: "PHOTO.JPG" gives image/jpeg, and "a.tar.gz" looks up "gz",
  // which the table lacks. With a dot only in a folder name, as in "v1.2/notes", the lookup is for
  // "2/notes" and the default is returned.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const auto& [e, type] : kMediaTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace vx::nuvra
