#pragma once
// The sources of a dashboard query become tables of its session before the lock-down: inline
// rows typed column by column and appended, CSV and Parquet files read by the engine from a path
// that passed the checks of sources.hpp (bound as a parameter, never written into the SQL). Runs
// where the engine runs: in its child process, or in-process in tests.

#include <expected>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "bi/engine/session.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "bi/sources/sources.hpp"

namespace vx::bi {

// A file source's `path` is already the canonical one that source_file_path gave.
Expected<void, BiError> register_checked_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source);
// The same, checking a file source's path against `ctx` first.
Expected<void, BiError> register_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                        const SourceFileContext& ctx);
Expected<void, BiError> register_file_source(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                             const std::string& canonical, BiSource::Kind kind);

}  // namespace vx::bi
