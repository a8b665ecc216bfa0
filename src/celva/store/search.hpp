#pragma once
// The search of the cells' contents: words of what was typed in a cell or is shown in it, accents
// and letter case aside, best hit first, each cell with its sheet and spreadsheet.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "celva/store/common.hpp"

namespace vx::celva {

inline constexpr std::int64_t kMaxCellTextHits = 100;

struct CellTextHit {
  std::string spreadsheet_id;
  std::string spreadsheet_name;
  std::string sheet_id;
  std::string sheet_name;
  std::int64_t row = 0;  // from 0
  std::int64_t col = 0;  // from 0
  // The cell's text (as typed, or as shown when nothing was typed), its matched words marked with
  // U+E000 and U+E001, cut around them when long.
  std::string snippet;
  double rank = 0;  // lower is better
};

// Up to `limit` (brought into 1..100) cells of the tenant's spreadsheets holding every word typed
// (each word a prefix, see db/fts_query.hpp), best first, then in the order of their sheets and
// places. A text without a letter or digit finds nothing.
Result<std::vector<CellTextHit>> search_cell_text(TenantScopedConn& conn, std::string_view typed, std::int64_t limit);

}  // namespace vx::celva
