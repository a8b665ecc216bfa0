#pragma once
// The snapshot payload: the whole state of a spreadsheet as one JSON text, stored and read back
// later. Members in this order: "spreadsheet", "sheets", "cells", then the three lists
// "cell_metadata", "sheet_settings" and "spreadsheet_settings", each written whenever it is
// present (possibly empty). Nested records keep their declaration order; absent optional fields
// are null; a setting's value_json is written as a JSON string.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "celva/records.hpp"
#include "db/errors.hpp"

namespace vx::celva {

// Compact text, written in one pass into one buffer.
std::string write_snapshot_payload(const SnapshotPayload& payload);

// The strict reader: the first three members required, the last three optional (missing or null:
// not carried, which is not an empty list), unknown keys ignored, a key given twice refused, the
// array form with at least three members. A cell naming a sheet that is not among the payload's
// sheets is refused too. Faults are Internal "parse snapshot payload: {}".
Expected<SnapshotPayload, StoreError> read_snapshot_payload(std::string_view text);

// The payload's members other than "spreadsheet"; none for a text that is not a JSON object.
std::optional<Json> payload_without_spreadsheet(std::string_view text);

// JSON value equality where numbers must also share their form (signed, unsigned or floating):
// 1 and 1.0 differ. Object members compare by name in any order.
bool json_values_equal(const Json& a, const Json& b);

}  // namespace vx::celva
