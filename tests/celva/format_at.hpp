#pragma once
#include <cstdint>
#include <string>

#include "celva/records.hpp"

namespace vx::celva {
// A formatting record of one position with no formatting field set.
inline CellMetadata format_at(std::string sheet_id, std::int64_t row, std::int64_t col) {
  CellMetadata m;
  m.sheet_id = std::move(sheet_id);
  m.row = row;
  m.col = col;
  return m;
}
}  // namespace vx::celva
