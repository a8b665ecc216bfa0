#pragma once
// A copy of a spreadsheet under a new name: its description, every sheet in order with its name,
// size and colours, every cell (value and type; no display value), every format, both kinds of
// settings, and the active sheet. Named ranges and snapshots stay with the source. Built from the
// ordinary store operations in one write scope begun IMMEDIATE: a failure leaves nothing.

#include <string_view>

#include "celva/store/common.hpp"

namespace vx::celva {

// The copy as opened at the end. Opening the source stamps its last_opened_at.
Result<Spreadsheet> duplicate_spreadsheet(TenantScopedConn& conn, std::string_view source_id, std::string_view name);

}  // namespace vx::celva
