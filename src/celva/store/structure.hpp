#pragma once
// Inserting or deleting a band of whole rows or columns of one sheet: the sheet's layout
// (store/layout.hpp) moves the positions at or behind the band, the records keep their keys (a
// deletion first removes the band's records and hands them back at the positions they had; a
// layout grown past its bound is written back to the identity), the sheet's extent follows, and the interface's
// rewrites of cells and formats (given in the positions after the change, on this sheet or another sheet of its
// spreadsheet), with the settings, named ranges and grid sizes that follow the cells (store/edits.hpp), are applied,
// all in one transaction begun IMMEDIATE. Every check on the request runs before the database is touched.

#include <cstdint>
#include <optional>
#include <string_view>

#include "celva/store/common.hpp"

namespace vx::celva {

Result<StructuralChangeResult> apply_structural_change(TenantScopedConn& conn, const StructuralChangeInput& input);

}  // namespace vx::celva
