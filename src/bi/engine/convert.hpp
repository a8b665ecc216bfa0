#pragma once
// Result values as the interface receives them: the columns of one Arrow record batch (read
// straight from the Arrow C Data Interface buffers) turned into JSON values, column by column.
// Integers beyond ±(2^53 − 1) travel as text, dates and timestamps as ISO-like text, non-finite
// floats as "NaN" / "inf" / "-inf", and every type without a typed rule through our generic display.
// Nothing here fails: a value no rule can show becomes "(valeur non représentable)".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "bi/engine/duckdb_capi.hpp"

namespace vx::bi {

inline constexpr std::string_view kUnrepresentable = "(valeur non représentable)";
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// One column of a batch: its Arrow type and data. `unsigned_wide` marks a 128-bit column whose
// engine type is unsigned (the engine exports it as Decimal128(38,0), i.e. signed bits).
struct ArrowColumn {
  const ArrowSchema* schema = nullptr;
  const ArrowArray* array = nullptr;
  bool unsigned_wide = false;
};

// One list of exactly `n` values per column (n never exceeds the batch's rows).
std::vector<std::vector<Json>> batch_to_json_columns(std::span<const ArrowColumn> columns, std::size_t n);
// The same into `out`, whose lists keep their capacity from one batch to the next.
void batch_to_json_columns_into(std::span<const ArrowColumn> columns, std::size_t n,
                                std::vector<std::vector<Json>>& out);
// The same written straight into rows: column k of batch row r goes to rows[first + r][k]; those
// rows must exist with one null cell per column.
void batch_to_json_rows(std::span<const ArrowColumn> columns, std::size_t n, std::vector<std::vector<Json>>& rows,
                        std::size_t first);

enum class TimeUnit { Second, Millisecond, Microsecond, Nanosecond };

// "%Y-%m-%dT%H:%M:%S", then ".ffffff" (whole microseconds) or ".fffffffff" when the fraction is
// not 0, then "Z" for a zoned column (the UTC time, never shifted). Outside the calendar: the
// count itself in decimal.
std::string timestamp_to_text(TimeUnit unit, bool zoned, std::int64_t count);
// "%Y-%m-%d" of the day `days` after 1970-01-01; outside the calendar, the count in decimal.
std::string date_to_text(std::int64_t days);

Json float_to_json(double x);
// A 32-bit float as the double its shortest text reads back as (0.1f gives 0.1, not 0.100000001).
Json float32_to_json(float x);
// A decimal of scale > 0: the number when its unscaled value is a safe integer, else its text.
Json decimal_to_json(__int128 v, int scale);
Json wide_integer_to_json(__int128 v);
Json unsigned_wide_to_json(unsigned __int128 v);
// Decimal text of an unscaled value with scale > 0 ("-0.005", "0.00", "123.45").
std::string decimal_text(__int128 v, int scale);
std::string int128_text(__int128 v);
std::string uint128_text(unsigned __int128 v);

// The text form of an Arrow format string, for engine types without a name of their own.
std::string arrow_type_text(const ArrowSchema& schema);

}  // namespace vx::bi
