#pragma once
// The keyset cursor of the action list: the sort, the sort value of the last action of a page and
// its id, travelling as the lower-case hex of its compact JSON text. Pure: no database.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/records.hpp"

namespace vx::plan_action {

struct Cursor {
  ActionSort sort = ActionSort::PriorityDesc;
  std::int64_t last_sort_value = 0;
  std::string last_id;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// {"sort":…,"last_sort_value":…,"last_id":…} written compactly, then hex (two digits per byte).
std::string encode_cursor(const Cursor& c);

// Hex of either case, then UTF-8, then JSON (an object by member names in any order, unknown
// members ignored, or an array of the three values). A sort value that is not a signed 64-bit
// integer reads as 0. Failures are InvalidCursor "hex decode: …", "utf8 decode: …" or
// "json decode: …".
Expected<Cursor, ActionError> decode_cursor(std::string_view text);

// The first invalid UTF-8 sequence of `bytes`, described; empty when the bytes are valid UTF-8.
std::string utf8_fault(std::string_view bytes);

// The rank of a priority in the priority sort: critical 1 … low 4.
std::int64_t priority_rank(ActionPriority p);

}  // namespace vx::plan_action
