#pragma once
// Bringing a folder of Markdown notes in: every .md file below the chosen folder becomes a note,
// with its tags, aliases and attached files; then the links of all of them are resolved, so a
// link finds its note whatever the order of the files. The whole import is one transaction.
//
// A second import of the same folder (the same real path) finds the notes it made by their files'
// paths: a file unchanged since (same bytes, same attached files) leaves its note alone; a changed
// file sets its note to what the file says now (title, text, tags, aliases, attachments); a note
// the person put in the trash stays there. Issue reasons: see transfer/folder.hpp.

#include <string>

#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"
#include "nuvra/transfer/gather.hpp"

namespace vx {
class StorageState;
}

namespace vx::nuvra {

// Opens and reads the folder (refusals in French), then writes.
Result<NoteImportReport> import_folder(TenantScopedConn& conn, const std::string& path, const StorageState& storage,
                                       const TransferLimits& limits, const OnProgress& progress);

// The writing part, for what gather_folder read.
Result<NoteImportReport> store_gathered(TenantScopedConn& conn, GatheredFolder folder, const OnProgress& progress);

}  // namespace vx::nuvra
