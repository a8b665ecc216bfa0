#include "nuvra/store/vault_export.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/lower.hpp"
#include "base/text.hpp"
#include "db/random.hpp"
#include "db/row_shape.hpp"
#include "nuvra/front_matter.hpp"
#include "nuvra/store/attachments.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/transfer/folder.hpp"
#include "nuvra/transfer/vault.hpp"
#include "platform/fs_util.hpp"

namespace vx::nuvra {

namespace {

constexpr std::size_t kMaxStemBytes = 200;
constexpr std::size_t kProgressEvery = 250;

const std::string kAllAliases = fmt::format(
    "SELECT {} FROM nuvra_note_aliases a JOIN nuvra_notes n ON n.id = a.note_id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND n.deleted_at IS NULL ORDER BY a.alias",
    kAliasOwnerRow.list("a"));

// The file an imported note came from, below its folder.
struct NoteSource {
  std::string note_id;
  std::string rel_path;
};
const auto kNoteSourceRow =
    db::row_shape<NoteSource>(db::col("note_id", &NoteSource::note_id), db::col("rel_path", &NoteSource::rel_path));
const std::string kAllSources = fmt::format(
    "SELECT {} FROM nuvra_note_sources s JOIN nuvra_notes n ON n.id = s.note_id "
    "WHERE s.tenant_id = :thex AND n.deleted_at IS NULL ORDER BY s.imported_at, s.rel_path",
    kNoteSourceRow.list("s"));

constexpr std::array<std::string_view, 22> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// The folder of a tag: each of its parts made safe.
std::string tag_folder(std::string_view tag) {
  std::string out;
  std::size_t start = 0;
  while (start <= tag.size()) {
    std::size_t end = tag.find('/', start);
    if (end == std::string_view::npos) end = tag.size();
    const std::string_view part = tag.substr(start, end - start);
    start = end + 1;
    if (trim_white_space(part).empty()) continue;
    if (!out.empty()) out += '/';
    out += safe_file_stem(part);
  }
  return out;
}

std::string numbered(std::string_view stem, std::int64_t n, std::string_view ext) {
  return n == 1 ? fmt::format("{}{}", stem, ext) : fmt::format("{} ({}){}", stem, n, ext);
}

// Names taken in each folder, compared as a case-blind file system compares them. Each stem
// remembers the number it got to, so that a thousand notes of one title cost a thousand looks,
// not half a million.
class NameBook {
 public:
  // The first free name of `stem` in `folder` ("stem", then "stem (2)", ...), taken.
  std::string take_numbered(const std::string& folder, const std::string& stem) {
    auto& taken = taken_[folder];
    std::int64_t& next = next_[folder + '/' + to_lower_full(stem)];
    next = std::max<std::int64_t>(next, 1);
    while (!taken.insert(to_lower_full(numbered(stem, next, ".md"))).second) ++next;
    return numbered(stem, next++, "");
  }

 private:
  std::map<std::string, std::set<std::string>> taken_;
  std::unordered_map<std::string, std::int64_t> next_;
};

// The path from the folder `from` to the file `to`, both below the same top ("../b.md").
std::string relative_path(std::string_view from, std::string_view to) {
  auto parts = [](std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < p.size()) {
      std::size_t end = p.find('/', start);
      if (end == std::string_view::npos) end = p.size();
      if (end > start) out.push_back(p.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  const auto a = parts(from), b = parts(to);
  std::size_t common = 0;
  while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (std::size_t i = common; i < a.size(); ++i) out += "../";
  for (std::size_t i = common; i < b.size(); ++i) {
    out += b[i];
    if (i + 1 < b.size()) out += '/';
  }
  return out;
}

std::string_view file_name_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name someone else made in the folder meanwhile is left alone: the note tries the next ones,
// then a few with a random part, before it is reported. The name of try `k` (from 1).
constexpr std::int64_t kNameTries = kExportNumberedTries + kExportRandomTries;
std::string name_to_try(const std::string& stem, std::int64_t k) {
  if (k <= kExportNumberedTries) return numbered(stem, k, ".md");
  std::array<std::uint8_t, 4> raw{};
  fill_random_for_ids(raw);
  return fmt::format("{} ({:02x}{:02x}{:02x}{:02x}).md", stem, raw[0], raw[1], raw[2], raw[3]);
}

struct NotePlan {
  const Note* note = nullptr;
  std::string folder;
  std::string stem;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
};

}  // namespace

Result<ExportLayout> export_layout_of(std::string_view text) {
  if (text == "flat") return ExportLayout::Flat;
  if (text == "tags") return ExportLayout::Tags;
  if (text == "source") return ExportLayout::Source;
  return std::unexpected(StoreError::invalid_input(fmt::format("layout must be flat, tags or source (got {})", text)));
}

std::string safe_file_stem(std::string_view title) {
  std::string out;
  for (unsigned char c : title) {
    const bool refused =
        c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    out += refused ? '-' : static_cast<char>(c);
  }
  std::string_view s = trim_white_space(out);
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  std::string stem = cut_utf8(s, kMaxStemBytes);
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
  if (stem.empty()) return "Sans titre";
  const std::string lower = ascii_lower(stem);
  const std::string_view base = std::string_view(lower).substr(0, lower.find('.'));
  for (auto reserved : kReservedNames) {
    if (base == reserved) return stem + "_";
  }
  return stem;
}

namespace {

// Where each note goes (its folder, a file name of its own), with its tags and aliases, in the
// order of `notes`; for the source layout, the folder and name each note was imported from.
Result<std::vector<NotePlan>> plan_notes(TenantScopedConn& conn, const std::vector<Note>& notes, ExportLayout layout) {
  std::unordered_map<std::string, std::vector<std::string>> tags, aliases;
  std::unordered_map<std::string, std::string> sources;
  VX_TRY(std::vector<std::vector<std::string>> pairs, list_all_note_tags(conn));
  for (auto& p : pairs) tags[p[0]].push_back(std::move(p[1]));
  VX_TRY(auto alias_rows, from_app<StoreError>(conn.query_all(kAllAliases, {}, kAliasOwnerRow)));
  for (auto& a : alias_rows) aliases[a.note_id].push_back(std::move(a.alias));
  if (layout == ExportLayout::Source) {
    VX_TRY(auto source_rows, from_app<StoreError>(conn.query_all(kAllSources, {}, kNoteSourceRow)));
    for (auto& [nid, rel] : source_rows) sources.emplace(std::move(nid), std::move(rel));
  }

  NameBook names;
  std::vector<NotePlan> plans;
  for (const auto& n : notes) {
    NotePlan p;
    p.note = &n;
    p.tags = std::move(tags[n.id]);
    std::sort(p.tags.begin(), p.tags.end());
    p.aliases = std::move(aliases[n.id]);
    std::string stem = safe_file_stem(n.title);
    if (layout == ExportLayout::Tags && !p.tags.empty()) p.folder = tag_folder(p.tags.front());
    if (auto s = sources.find(n.id); s != sources.end()) {
      p.folder = std::string(folder_part(s->second));
      std::string_view file = std::string_view(s->second).substr(p.folder.empty() ? 0 : p.folder.size() + 1);
      if (file.size() > 3) stem = std::string(file.substr(0, file.size() - 3));
    }
    p.stem = names.take_numbered(p.folder, stem);
    plans.push_back(std::move(p));
  }
  return plans;
}

// The note's file: its front matter, then its Markdown with each link to another note pointing at
// the file that note is written to (`file_of`: note id -> its file below the folder).
std::string note_text(const NotePlan& p, const LinkIndex& index,
                      const std::unordered_map<std::string, std::string>& file_of) {
  const Note& n = *p.note;
  const auto source = index.source_of(n.id);
  const auto linked =
      rewrite_markdown_link_paths(n.content_md, [&](const WikilinkRef& ref) -> std::optional<std::string> {
        auto target = index.resolve(ref, source);
        if (!target) return std::nullopt;
        auto f = file_of.find(*target);
        if (f == file_of.end()) return std::nullopt;
        return relative_path(p.folder, f->second);
      });
  return write_note_file({n.title, p.tags, p.aliases, n.created_at, n.updated_at}, linked.markdown);
}

// The note's text written in `dir` under the first free name of its stem, counted in `report`;
// false (the failure in `report`) when no name was free or the system refused.
bool write_note(int dir, const NotePlan& p, const std::string& text, NoteExportReport& report) {
  const Note& n = *p.note;
  std::string file;
  int err = EEXIST;
  for (std::int64_t k = 1; err == EEXIST && k <= kNameTries; ++k) {
    file = name_to_try(p.stem, k);
    err = create_file_in(dir, file, text);
  }
  if (err != 0) {
    // Every name taken: said as such; any other failure with the system's reason.
    if (err == EEXIST)
      report.issues.push_back({join_rel(p.folder, p.stem + ".md"), std::string(reason::kExists), n.title});
    else
      report.issues.push_back({join_rel(p.folder, file), std::string(reason::kNotWritten),
                               platform::error_text({err, std::generic_category()})});
    return false;
  }
  report.files.push_back(join_rel(p.folder, file));
  ++report.notes;
  return true;
}

}  // namespace

Result<NoteExportReport> export_folder(TenantScopedConn& conn, const std::string& path, ExportLayout layout,
                                       const StorageState& storage, const OnProgress& progress) {
  VX_TRY(ChosenFolder folder, ChosenFolder::open(path, storage));
  NoteExportReport report;
  report.folder = folder.real_path();

  VX_TRY(std::vector<Note> notes, list_notes(conn, false));
  std::sort(notes.begin(), notes.end(),
            [](const Note& a, const Note& b) { return std::tie(a.created_at, a.id) < std::tie(b.created_at, b.id); });
  // Where each note goes, before anything is written.
  VX_TRY(std::vector<NotePlan> plans, plan_notes(conn, notes, layout));

  // Markdown links between notes point at the files the notes are written to.
  std::unordered_map<std::string, std::string> file_of;  // note id -> its file below the folder
  for (const auto& p : plans) file_of.emplace(p.note->id, join_rel(p.folder, p.stem + ".md"));
  VX_TRY(LinkIndex index, LinkIndex::load(conn));

  std::map<std::string, std::string> written_files;  // attachment path -> its hash, from this export
  // Each folder opened once (and made, when it is not there), never through a link.
  OpenedDirs dirs(folder, true);
  auto dir_for = [&](const std::string& rel) { return dirs.get(rel); };
  // The file names written, with their bytes' hash: a file named by a wikilink is there once.
  std::set<std::string> written_names;
  std::vector<const NotePlan*> by_name;
  auto write_attachment = [&](const NotePlan& p, const AttachmentContent& a) {
    const Note& n = *p.note;
    auto target = path_below(p.folder, a.name);
    if (!target) {
      report.issues.push_back({a.name, std::string(reason::kAttachmentOutside), n.title});
      return;
    }
    if (auto same = written_files.find(*target); same != written_files.end()) {
      if (same->second != a.hash) report.issues.push_back({*target, std::string(reason::kExists), n.title});
      return;
    }
    auto at = dir_for(std::string(folder_part(*target)));
    if (!at) {
      report.issues.push_back({*target, std::string(at.error()), n.title});
      return;
    }
    const std::string name(file_name_part(*target));
    if (const int e = create_file_in(*at, name, a.data); e != 0) {
      report.issues.push_back(
          {*target, std::string(e == EEXIST ? reason::kExists : reason::kNotWritten),
           e == EEXIST ? std::optional(n.title) : std::optional(platform::error_text({e, std::generic_category()}))});
      return;
    }
    written_files.emplace(*target, a.hash);
    written_names.insert(name + '\0' + a.hash);
    ++report.attachments;
  };
  std::size_t done = 0;
  for (const auto& p : plans) {
    if (progress && done % kProgressEvery == 0) progress("export", done, plans.size());
    ++done;
    const Note& n = *p.note;
    auto dir = dir_for(p.folder);
    if (!dir) {
      report.issues.push_back({p.folder, std::string(dir.error()), n.title});
      continue;
    }
    const std::string text = note_text(p, index, file_of);
    if (!write_note(*dir, p, text, report)) continue;

    VX_TRY(std::vector<AttachmentContent> files, attachment_contents(conn, n.id));
    // A file the note names by a wikilink is found anywhere in the folder: it waits until the
    // files named by their paths are written, and is written only if none of them is it.
    const auto named = extract_file_wikilinks(n.content_md);
    bool waits = false;
    for (const auto& a : files) {
      if (std::find(named.begin(), named.end(), a.name) != named.end()) {
        waits = true;
        continue;
      }
      write_attachment(p, a);
    }
    if (waits) by_name.push_back(&p);
  }
  for (const NotePlan* p : by_name) {
    VX_TRY(std::vector<AttachmentContent> files, attachment_contents(conn, p->note->id));
    const auto named = extract_file_wikilinks(p->note->content_md);
    for (const auto& a : files) {
      if (std::find(named.begin(), named.end(), a.name) == named.end()) continue;
      if (written_names.contains(std::string(file_name_part(a.name)) + '\0' + a.hash)) continue;
      write_attachment(*p, a);
    }
  }
  if (const int e = sync_below(folder); e != 0) {
    report.issues.push_back({"", std::string(reason::kUnreadable), platform::error_text({e, std::generic_category()})});
  }
  if (progress) progress("export", plans.size(), plans.size());
  return report;
}

}  // namespace vx::nuvra
