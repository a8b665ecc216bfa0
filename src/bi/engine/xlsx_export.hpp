#pragma once
// A query's whole result written as an .xlsx workbook (libxlsxwriter), in the engine's process:
// one sheet, the column names as its first row in bold, then the rows as the engine streams them,
// each written out before the next is read (the workbook's constant-memory mode keeps one row in
// memory, its temporary files in `tmpdir`). Cells are typed: numbers, booleans, dates and times
// as dates (with a date format), texts; a column of another type is written as its text. What a
// sheet cannot hold is said: more than 1,048,575 rows or 16,384 columns refuses the export; a
// text past 32,767 characters is cut there; an integer beyond ±(2^53 − 1), a date before 1900
// and a float that is not finite are written as texts.

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"

namespace vx::bi {

class AnalyticsSession;
class QueryWatchdog;

inline constexpr std::uint64_t kXlsxMaxRows = 1'048'575;  // a sheet's rows but the header's
inline constexpr std::uint64_t kXlsxMaxColumns = 16'384;
inline constexpr std::size_t kXlsxMaxTextChars = 32'767;

// Runs the admitted read-only `sql` with its parameters and writes its result to `target` (a path
// the process may open for writing, such as /dev/fd/N). Answers the rows written (the header
// aside). Failures: the engine's (Query, Timeout once the watchdog fired), InvalidInput for a
// result past a sheet's size, Internal for the workbook's own (its message in French).
Expected<std::uint64_t, BiError> export_xlsx(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                             const std::vector<BiParam>& params, const std::string& target,
                                             const std::string& tmpdir);

// A serial of the workbook's calendar (days since 30 December 1899, 1900 counted as a leap year
// as the .xlsx format does) for `days` after 1970-01-01 and a fraction of a day; false for a day
// before 1 January 1900, which the format cannot write.
bool xlsx_serial(std::int64_t days, double fraction, double& out);

// A text cut to at most kXlsxMaxTextChars characters, on a character's boundary.
std::string_view xlsx_text(std::string_view s);

}  // namespace vx::bi
