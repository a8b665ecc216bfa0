#pragma once
// The files of the import and the export: which paths may be read or written, the size limit, the
// read, the UTF-8 check and the write under a temporary name renamed into place.

#include <optional>
#include <string>

#include "dayra/records.hpp"
#include "dayra/store/common.hpp"
#include "platform/storage_state.hpp"

namespace vx::dayra {

inline constexpr std::uintmax_t kMaxImportBytes = 64ull * 1024 * 1024;

// The file at `path` into the tenant: InvalidInput "VALTRIX ne peut pas ouvrir un fichier de cet
// emplacement" for the application's folders and the system and key locations, "file too large
// (max 64 MiB)", "non-UTF8 input: …"; a mistake in the path (platform/path_mistakes.hpp) is
// NotFound or InvalidInput in the user's words; Internal "read <path>: …" for any other failure.
Result<IcalImportReport> import_ical_file(TenantScopedConn& conn, const std::string& path, const StorageState& storage);

// The selected events into `path`; the same location check on the canonical parent folder; a
// mistake in the path as for the import, then Internal "write <path>: …" when the file cannot be
// written otherwise (an older file there is left whole).
// With include_tasks, the tenant's tasks are written too, as VTODOs.
Result<IcalExportReport> export_ical_file(TenantScopedConn& conn, const std::optional<EventRange>& range,
                                          const std::string& path, const StorageState& storage,
                                          bool include_tasks = false);

}  // namespace vx::dayra
