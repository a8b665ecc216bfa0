#pragma once
// Rows in and out of the synced tables: a row's state with its clocks as a segment carries it,
// and the merge of such a row into this database (docs/sync.md, merge rules).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"
#include "db/tenant.hpp"
#include "sync/store/schema.hpp"

namespace vx::sync {

// {"t": table, "k": key, "l": [hlc, device, deleted], "b": [hlc, device], "v": {column: value},
//  "c": {column: [hlc, device]}}: "v" absent for a deleted row, "c" only for the columns whose
// clock is not the row's birth. A value is null, an integer, {"f": real}, a text or {"x": hex}.
Expected<std::optional<Json>, AppError> read_row_state(TenantScopedConn& conn, const TableShape& shape,
                                                       std::string_view key);
// The states of the rows named (table, key), in that order; a row sync knows nothing of is left
// out. Each table's lives and clocks are read at once.
Expected<std::vector<Json>, AppError> read_row_states(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                                      const std::vector<std::pair<std::string, std::string>>& rows);
// Every row sync knows of (tombstones included), table by table in apply order.
Expected<std::vector<Json>, AppError> read_all_row_states(TenantScopedConn& conn,
                                                          const std::vector<TableShape>& shapes);
// The same, each row handed to `visit` as it is read (one table's values held at a time).
Expected<void, AppError> visit_all_row_states(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                              const std::function<void(Json&)>& visit);

struct MergeContext {
  std::string self;                              // this device, hex
  std::string self_name;
  std::map<std::string, std::string> names;      // device hex -> its name, from the heads
  std::map<std::string, std::int64_t> seen;      // device hex -> newest clock of it seen before
};

struct MergeOutcome {
  bool changed = false;
  bool skipped = false;  // refused by a constraint of this database (a parent gone): left out
  std::size_t conflicts = 0;
  std::int64_t max_hlc = 0;
  std::map<std::string, std::int64_t> clocks;  // device -> newest clock of it the row carried
};

// Merges one row; runs inside the caller's applying transaction. Malformed rows (an unknown
// table, a key that does not parse) are the caller's refusal: Malformed in the error's text.
Expected<MergeOutcome, AppError> merge_row(TenantScopedConn& conn, const std::vector<TableShape>& shapes,
                                           const Json& row, const MergeContext& ctx);

// The rows of a file merged in their order, as merge_row merges each, with what sync knows of
// each batch's rows read a table at a time and each table's statements made once; `each` is
// given every row's outcome. The first refusal ends it (the caller rolls the file back).
inline constexpr std::size_t kMergeBatch = 512;
Expected<void, AppError> merge_rows(TenantScopedConn& conn, const std::vector<TableShape>& shapes, const Json& rows,
                                    const MergeContext& ctx, const std::function<void(const MergeOutcome&)>& each);

}  // namespace vx::sync
