#pragma once
// A sheet's layout as stored (celva_sheet_layouts): the map of each axis from the positions the
// user sees to the keys its cells and formats carry (celva/extents.hpp). Every reader and writer
// of positions in the store goes through it; a sheet without rows there is the identity, and then
// any position >= 0 is its own key, as before layouts existed.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "celva/extents.hpp"
#include "celva/store/common.hpp"

namespace vx::celva {

// Past this many extents on an axis, a structural change rewrites the sheet to the identity.
inline constexpr std::size_t kCompactAfterExtents = 256;

struct SheetLayout {
  AxisMap rows;
  AxisMap cols;

  bool identity() const { return rows.is_identity() && cols.is_identity(); }
  const AxisMap& axis(StructuralAxis a) const { return a == StructuralAxis::Row ? rows : cols; }
  AxisMap& axis(StructuralAxis a) { return a == StructuralAxis::Row ? rows : cols; }

  // The keys a record at (row, col) carries: InvalidInput "row and col must be below 2^61 on a
  // sheet whose rows or columns were moved" past the mapped positions of an axis that is not the
  // identity.
  Result<std::pair<std::int64_t, std::int64_t>> keys(std::int64_t row, std::int64_t col) const;
  // Where a record with these keys is shown; none for keys no position holds.
  std::optional<std::pair<std::int64_t, std::int64_t>> positions(std::int64_t row_key, std::int64_t col_key) const;
};

// The layout of a sheet; the identity for a sheet without stored rows (or an unknown sheet).
// Internal "stored sheet layout: …" for a stored layout that does not hold.
Result<SheetLayout> load_layout(TenantScopedConn& conn, std::string_view sheet_id);

// Stores one axis (the identity deletes its row).
Result<void> save_layout_axis(TenantScopedConn& conn, std::string_view sheet_id, StructuralAxis axis,
                              const AxisMap& map, std::int64_t now);

// The layouts of the sheets a list of writes names, each loaded once.
class LayoutCache {
 public:
  explicit LayoutCache(TenantScopedConn& conn) : conn_(conn) {}
  Result<const SheetLayout*> of(std::string_view sheet_id);

 private:
  TenantScopedConn& conn_;
  std::map<std::string, SheetLayout, std::less<>> loaded_;
};

// Records read with keys, shown at their positions and ordered by row then column; records whose
// keys no position holds are dropped. The identity leaves them as read.
void place_records(const SheetLayout& layout, std::vector<Cell>& cells);
void place_records(const SheetLayout& layout, std::vector<CellMetadata>& formats);

}  // namespace vx::celva
