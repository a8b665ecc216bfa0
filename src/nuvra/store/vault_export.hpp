#pragma once
// Taking the notes out to a chosen folder: one .md file per live note, its front matter holding
// its title, tags, aliases, created and updated times, then its Markdown with its links as typed;
// its attachments beside it, at the place its Markdown names them. Importing that folder gives the
// same notes back.
//
// Where the files go (the layout):
//   flat    every note at the top of the folder;
//   tags    in the folder of its first tag in byte order ("projet/été" gives projet/été/), the
//           notes without a tag at the top;
//   source  where it was imported from, when it was, else at the top.
// A file's name is the note's title made safe for every system (no / \ : * ? " < > |, no control
// character, no dot or space at either end, no reserved device name, 200 bytes at most), unique in
// its folder whatever the letter case: "Titre (2).md" after "Titre.md". Under the source layout a
// note keeps the file name it came with.
//
// The folder is opened once and judged by identity (the application's own folders are refused);
// every file and folder is created exclusively below it, never through a link. A name already
// there is never written over: the note takes the next free name, an attachment is reported.
// Notes of one title are numbered as far as they go ("Titre (2101).md"); a name found taken on
// disk while writing makes the note try the next kExportNumberedTries numbers, then
// kExportRandomTries names with a random part ("Titre (3fa9c01e).md"), before it is reported
// ("exists"). A note the system refuses to write is reported with its reason ("not_written").

#include <cstdint>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"
#include "nuvra/transfer/gather.hpp"

namespace vx {
class StorageState;
}

namespace vx::nuvra {

enum class ExportLayout { Flat, Tags, Source };

inline constexpr std::int64_t kExportNumberedTries = 1000;
inline constexpr int kExportRandomTries = 8;

// "flat", "tags" or "source"; InvalidInput otherwise.
Result<ExportLayout> export_layout_of(std::string_view text);

// A title made a safe file name, without its extension.
std::string safe_file_stem(std::string_view title);

Result<NoteExportReport> export_folder(TenantScopedConn& conn, const std::string& path, ExportLayout layout,
                                       const StorageState& storage, const OnProgress& progress);

}  // namespace vx::nuvra
