#pragma once
// The query and source-description work of the commands, run on the calling thread (the commands
// put it on the blocking pool).

#include <expected>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "bi/sources/sources.hpp"
#include "platform/storage_state.hpp"

namespace vx::bi {

inline constexpr std::size_t kMaxSources = 16;
inline constexpr std::uint32_t kDefaultMaxRows = 5000;
inline constexpr std::uint32_t kMaxRows = 50000;
inline constexpr std::size_t kPreviewRows = 20;

// absent: 5000; 0: 1; above 50,000: 50,000.
std::size_t row_limit_of(const std::optional<std::uint32_t>& max_rows);

Expected<BiQueryResult, BiError> run_query(const BiQueryInput& input, const SourceFileContext& ctx);
Expected<BiSourceDescription, BiError> describe_source(const BiSource& source, const SourceFileContext& ctx);

// An export writes at most this many bytes: the engine's child may not make its file larger (the
// kernel refuses the write that would), and an export that reaches it fails, its file removed.
inline constexpr std::uint64_t kMaxExportBytes = 2ULL << 30;

// A query's whole result written by the engine's child, with its own COPY, into the file the user
// chose in the save dialog ("csv" or "parquet"): the file is opened here as the file-writing rules
// open it (platform::open_chosen_file), handed to the child as the only file it may write, and put in
// place once the child has answered; a failure leaves the target as it was. A result larger than
// kMaxExportBytes is InvalidInput "l'export dépasse la taille maximale de 2 Gio : …".
Expected<BiExportResult, BiError> export_query(const BiExportInput& input, const SourceFileContext& ctx,
                                               const StorageState& storage);

}  // namespace vx::bi
