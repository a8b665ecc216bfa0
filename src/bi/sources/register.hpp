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

// An inline source in its JSON form ({"kind":"inline","name","columns","rows"}), its rows read in
// place: the engine's process holds them once, as the request brought them.
Expected<void, BiError> register_inline_json(AnalyticsSession& s, const QueryWatchdog& wd, const Json& source);
// A file source's `path` is already the canonical one that source_file_path gave.
Expected<void, BiError> register_checked_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source);
// A file source the engine reads from `opened` (the /dev/fd name of the descriptor the parent
// opened and checked); the engine's messages name the source's own path instead. A CSV file's
// options as it was read go to `used`.
Expected<void, BiError> register_opened_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                               const std::string& opened, BiCsvOptions* used = nullptr);
// A CSV or Parquet file source as a view over the engine's reader of `opened`, so that a statement
// reads the file as it runs instead of a table filled first; false, and nothing made, when the
// source is read only through a table (another kind, or CSV options the view cannot carry as
// the engine's own words). The file must stay reachable while the view is used.
Expected<bool, BiError> register_opened_view(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                             const std::string& opened);
Expected<void, BiError> drop_view(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name);
// The same, checking a file source's path against `ctx` first.
Expected<void, BiError> register_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                        const SourceFileContext& ctx);
Expected<void, BiError> register_file_source(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                             const std::string& canonical, BiSource::Kind kind,
                                             const std::optional<BiCsvOptions>& options = std::nullopt,
                                             BiCsvOptions* used = nullptr);
// A CSV file holds at most this many columns (the fields of its first line, for the separator the
// reader would pick or was given); a wider one is InvalidInput "ce fichier CSV a 100000 colonnes :
// une source en a au plus 20000", before the reader tries it. The first line is looked at as far
// as kCsvHeadBytes.
inline constexpr std::size_t kMaxCsvColumns = 20000;
inline constexpr std::size_t kCsvHeadBytes = 4u << 20;

// A CSV file read with the options given, the others detected (the encoding from its first bytes,
// the separator and the header by the engine's reader, a decimal comma by the columns it makes
// numbers of); the options it was read with. A file that begins with UTF-8's byte order mark is
// read as UTF-8 only: a byte past the sample that is not UTF-8 is InvalidInput naming its line,
// where a file without the mark is read again as Latin-1.
Expected<BiCsvOptions, BiError> register_csv_source(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                                    const std::string& path, const BiCsvOptions& given);

}  // namespace vx::bi
