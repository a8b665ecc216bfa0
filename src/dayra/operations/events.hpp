#pragma once
// One calendar event: validation, id parsing, reading, creating, replacing, deleting and
// excluding occurrences. Every operation works on the caller's tenant connection; the ones that
// read and then write run in one write scope, so a concurrent change cannot slip in between.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "dayra/operations/common.hpp"
#include "dayra/records.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"

namespace vx::dayra {

inline constexpr std::size_t kMaxTitleBytes = 1000;

// The sixteen columns every event read selects, in the order event_from_row reads them (color_hex
// last). `prefix` names the table alias ("me." or "").
std::string event_columns(std::string_view prefix = "");

// The first failing rule, as InvalidInput with the text the interface shows. An exception list
// must be a JSON array of integers ("recurrence_exceptions entries must be i64" otherwise).
Result<void> validate_event_input(const EventInput& input);

// 16 bytes from any UUID text form (or 32 hex digits); NotFound with the text as received.
Result<Uuid> parse_event_id(std::string_view id);

// The excluded starts, in stored order; a null or blank text is the empty list.
Result<std::vector<std::int64_t>> parse_recurrence_exceptions(const std::optional<std::string>& text);

Expected<Event, AppError> event_from_row(const db::Row& row);

// The live event of the tenant, or none.
Result<std::optional<Event>> get_event_by_blob(TenantScopedConn& conn, const Uuid& id);
Result<std::optional<Event>> get_event(TenantScopedConn& conn, std::string_view id);

// Validates, inserts with a new UUID v7, and answers the stored row.
Result<Event> create_event(TenantScopedConn& conn, const EventInput& input);
// Inserts an input already validated under `id` (the import's ids come from the file) and answers
// the stored row; Internal "created event vanished" when it cannot be read back.
Result<Event> insert_event(TenantScopedConn& conn, const Uuid& id, const EventInput& input);
// The whole row replaced by `input` (absent fields cleared); NotFound with the id as sent.
Result<Event> update_event(TenantScopedConn& conn, std::string_view id, const EventInput& input);
// Soft delete of a whole series; only EditScope::All is accepted.
Result<void> delete_event(TenantScopedConn& conn, std::string_view id, EditScope scope);
// Adds one start to the excluded list, kept sorted.
Result<Event> exclude_occurrence(TenantScopedConn& conn, std::string_view id, std::int64_t occurrence_starts_at);

}  // namespace vx::dayra
