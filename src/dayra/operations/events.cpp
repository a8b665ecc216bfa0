/*
 * Reads and writes single rows of dayra_events for one tenant, with ids as raw bytes in the table
 * and as lowercase hex in the Event handed out. Creating and replacing share one path: validate
 * the input, trim the title, bind the common values, write, then read the row back so the answer
 * is what the table holds. Deleting only stamps deleted_at, and the statements here that look up
 * an existing row skip stamped rows. The column list, the row reader and the exception-list reader
 * also serve the listing code, so a change to them reaches beyond these operations.
 */
#include "dayra/operations/events.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/write_scope.hpp"

namespace vx::dayra {

namespace {

// Built during static initialisation. event_columns uses nothing but literals, so it can be called
// this early, from another source file too. The callers here bind no :tenant themselves; that
// value is left to the tenant connection.
const std::string kSelectEvent = fmt::format(
    "SELECT {} FROM dayra_events WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL", event_columns());

// :now is bound once and fills both created_at and updated_at, so a new row starts with the two
// equal.
constexpr std::string_view kInsertEvent =
    "INSERT INTO dayra_events (id, tenant_id, title, description, location, starts_at, ends_at, all_day, color_id, "
    "color_hex, recurrence_rule, recurrence_exceptions, reminder_minutes, metadata, created_at, updated_at, device_id) "
    "VALUES (:id, :tenant, :title, :description, :location, :starts_at, :ends_at, :all_day, :color_id, :color_hex, "
    ":recurrence_rule, :recurrence_exceptions, :reminder_minutes, :metadata, :now, :now, :dev)";

// created_at and korvan_action_id are not in the SET list, so a replacement keeps them. The
// deleted_at condition makes a deleted event count as absent instead of bringing it back to life.
constexpr std::string_view kUpdateEvent =
    "UPDATE dayra_events SET title = :title, description = :description, location = :location, "
    "starts_at = :starts_at, ends_at = :ends_at, all_day = :all_day, color_id = :color_id, color_hex = :color_hex, "
    "recurrence_rule = :recurrence_rule, recurrence_exceptions = :recurrence_exceptions, "
    "reminder_minutes = :reminder_minutes, metadata = :metadata, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL";

// The deleted_at condition keeps the first deletion time: a second delete matches no row, and
// delete_event answers NotFound.
constexpr std::string_view kDeleteEvent =
    "UPDATE dayra_events SET deleted_at = :now, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL";

// Touches the list and the change stamps only, so excluding an occurrence cannot alter the other
// fields of the series.
constexpr std::string_view kSetExceptions =
    "UPDATE dayra_events SET recurrence_exceptions = :exdates, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL";

constexpr std::string_view kScopeRefused =
    "scope ThisOnly/ThisAndFuture non implémenté en Jalon 1 (étape 3 — RRULE expansion)";

// Ids are compared as blobs in SQL, so a text id has to pass through parse_event_id and then here
// before it is bound.
db::Blob blob_of(const Uuid& id) { return db::Blob(id.begin(), id.end()); }

// The values an insert and an update bind from an input, the title already trimmed.
db::Params input_params(const EventInput& in, const std::string& title) {
  // :id, :now and :dev are missing on purpose: each caller appends them. A name added here must
  // appear in both kInsertEvent and kUpdateEvent, since both bind this same set.
  return {{":title", title},
          {":description", in.description},
          {":location", in.location},
          {":starts_at", in.starts_at},
          {":ends_at", in.ends_at},
          {":all_day", in.all_day ? 1 : 0},
          {":color_id", in.color_id},
          {":color_hex", in.color_hex},
          {":recurrence_rule", in.recurrence_rule},
          {":recurrence_exceptions", in.recurrence_exceptions},
          {":reminder_minutes", in.reminder_minutes},
          {":metadata", in.metadata}};
}

// Writes the JSON form that parse_recurrence_exceptions reads back: 1000 and 2000 give
// "[1000,2000]", and no starts give "[]".
std::string exceptions_text(const std::vector<std::int64_t>& starts) {
  std::string out = "[";
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(starts[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// The prefix is put before each name as it stands, so an alias must bring its own dot: "me." gives
// "me.id, me.title". The order is a contract with event_from_row, which reads by position 0 to 15;
// search_events reads its rank at 16, just after. A new column shifts whatever follows it in those
// readers.
std::string event_columns(std::string_view p) {
  return fmt::format(
      "{0}id, {0}title, {0}description, {0}location, {0}starts_at, {0}ends_at, {0}all_day, {0}color_id, "
      "{0}recurrence_rule, {0}recurrence_exceptions, {0}reminder_minutes, {0}metadata, {0}korvan_action_id, "
      "{0}created_at, {0}updated_at, {0}color_hex",
      p);
}

// Rules run in order and the first failure is returned, so a caller sees one message at a time. It
// changes nothing: the title is only checked here, and the trimming happens when the row is
// written.
Result<void> validate_event_input(const EventInput& in) {
  VX_CHECK(vx::checked_title(in.title, kMaxTitleBytes));
  // Equal times pass, so an event may have no duration.
  if (in.ends_at < in.starts_at) return std::unexpected(StoreError::invalid_input("ends_at must be >= starts_at"));
  if (in.color_id) VX_CHECK(vx::check_color_id(*in.color_id));
  if (in.color_hex) VX_CHECK(vx::check_color_hex(*in.color_hex));
  if (in.reminder_minutes && *in.reminder_minutes < 0) {
    return std::unexpected(StoreError::invalid_input("reminder_minutes must be >= 0"));
  }
  // Any JSON value is accepted; the parsed form is dropped and the text is stored as received.
  if (in.metadata) {
    auto j = parse_json(*in.metadata);
    if (!j) return std::unexpected(StoreError::invalid_input("metadata not valid JSON: " + j.error().message));
  }
  if (in.recurrence_exceptions) {
    // Parsed here first so that a malformed text gets this message rather than the reader's own
    // wording; the reader then checks the entries.
    auto j = parse_json(*in.recurrence_exceptions);
    if (!j) {
      return std::unexpected(StoreError::invalid_input("recurrence_exceptions not valid JSON: " + j.error().message));
    }
    if (!j->is_array()) return std::unexpected(StoreError::invalid_input("recurrence_exceptions must be a JSON array"));
    // Every entry must be an excluded start: a list the reader refuses would be stored, and then
    // stop the listing of the series and every export.
    VX_CHECK(parse_recurrence_exceptions(in.recurrence_exceptions));
  }
  return {};
}

// A malformed id gives the same NotFound as an id with no row, so callers have one case to handle.
Result<Uuid> parse_event_id(std::string_view id) {
  if (auto u = parse_uuid_text(id)) return *u;
  return std::unexpected(StoreError::not_found(std::string(id)));
}

// One unreadable entry fails the whole list; no partial list is returned. Order and duplicates are
// kept as stored, so a caller that needs them sorted must sort.
Result<std::vector<std::int64_t>> parse_recurrence_exceptions(const std::optional<std::string>& text) {
  std::vector<std::int64_t> out;
  if (!text) return out;
  const std::string_view trimmed = vx::trim_white_space(*text);
  if (trimmed.empty()) return out;
  auto j = parse_json(trimmed);
  if (!j) return std::unexpected(StoreError::invalid_input("recurrence_exceptions JSON: " + j.error().message));
  if (!j->is_array()) return std::unexpected(StoreError::invalid_input("recurrence_exceptions must be JSON array"));
  for (const auto& v : *j) {
    // The JSON library holds large positive integers as unsigned, and converting one above the
    // signed maximum would change its value. So 9223372036854775807 passes, 9223372036854775808 is
    // refused, and 1.5 fails the integer test.
    const bool fits = v.is_number_integer() &&
                      (!v.is_number_unsigned() ||
                       v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) return std::unexpected(StoreError::invalid_input("recurrence_exceptions entries must be i64"));
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

// Columns are read by position, so the numbers must follow event_columns. The first column that
// cannot be read ends the conversion with its error, and no half-filled event is returned.
Expected<Event, AppError> event_from_row(const db::Row& row) {
  Event e;
  VX_TRY(db::Blob id, row.try_blob(0));
  e.id = hex_lower(id);
  VX_TRY(e.title, row.try_text(1));
  VX_TRY(e.description, row.try_opt_text(2));
  VX_TRY(e.location, row.try_opt_text(3));
  VX_TRY(e.starts_at, row.try_int64(4));
  VX_TRY(e.ends_at, row.try_int64(5));
  VX_TRY(std::int64_t all_day, row.try_int64(6));
  e.all_day = all_day != 0;
  VX_TRY(e.color_id, row.try_opt_int64(7));
  VX_TRY(e.recurrence_rule, row.try_opt_text(8));
  VX_TRY(e.recurrence_exceptions, row.try_opt_text(9));
  VX_TRY(e.reminder_minutes, row.try_opt_int64(10));
  VX_TRY(e.metadata, row.try_opt_text(11));
  // Null is tested first because the column may be empty, and the hex text is made only from a
  // real blob.
  if (!row.is_null(12)) {
    VX_TRY(db::Blob korvan, row.try_blob(12));
    e.korvan_action_id = hex_lower(korvan);
  }
  VX_TRY(e.created_at, row.try_int64(13));
  VX_TRY(e.updated_at, row.try_int64(14));
  // Position 15, the end of the column list, although the field sits beside color_id in Event.
  VX_TRY(e.color_hex, row.try_opt_text(15));
  return e;
}

// No row is not an error at this level. insert_event and update_event turn it into Internal,
// because they have just written the row, while exclude_occurrence reports NotFound for its first
// read.
Result<std::optional<Event>> get_event_by_blob(TenantScopedConn& conn, const Uuid& id) {
  return to_store(conn.query_one(kSelectEvent, {{":id", blob_of(id)}}, event_from_row));
}

Result<std::optional<Event>> get_event(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(Uuid blob, parse_event_id(id));
  return get_event_by_blob(conn, blob);
}

// Validation has to come first, as insert_event does none of its own.
Result<Event> create_event(TenantScopedConn& conn, const EventInput& input) {
  VX_CHECK(validate_event_input(input));
  return insert_event(conn, new_uuid_v7(), input);
}

Result<Event> insert_event(TenantScopedConn& conn, const Uuid& id, const EventInput& input) {
  const std::int64_t now = now_epoch_ms();
  // The stored title is the trimmed one, so the event returned may differ from the input: "  Lunch
  // " comes back as "Lunch".
  const std::string title = vx::trimmed(input.title);
  VX_TRY(std::string dev, to_store(conn.device_id_hex()));
  db::Params params = input_params(input, title);
  params.emplace_back(":id", blob_of(id));
  params.emplace_back(":now", now);
  params.emplace_back(":dev", dev);
  VX_CHECK(to_store(conn.execute(kInsertEvent, params)));
  VX_TRY(std::optional<Event> stored, get_event_by_blob(conn, id));
  if (!stored) return std::unexpected(StoreError::internal("created event vanished"));
  return std::move(*stored);
}

// Validation, id parsing and the device id come before the write scope opens, so refused input
// never starts a transaction.
Result<Event> update_event(TenantScopedConn& conn, std::string_view id, const EventInput& input) {
  VX_CHECK(validate_event_input(input));
  VX_TRY(Uuid blob, parse_event_id(id));
  const std::int64_t now = now_epoch_ms();
  const std::string title = vx::trimmed(input.title);
  VX_TRY(std::string dev, to_store(conn.device_id_hex()));
  db::Params params = input_params(input, title);
  params.emplace_back(":now", now);
  params.emplace_back(":dev", dev);
  params.emplace_back(":id", blob_of(blob));

  // The write and its read-back form one transaction: the answer is the row this update wrote.
  VX_TRY(db::WriteScope scope, to_store(db::WriteScope::open(conn.connection())));
  VX_TRY(std::uint64_t changed, to_store(conn.execute(kUpdateEvent, params)));
  // SQLite counts a matched row as changed even when its values stay the same, so 0 means no live
  // row of this tenant has the id.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  VX_TRY(std::optional<Event> stored, get_event_by_blob(conn, blob));
  if (!stored) return std::unexpected(StoreError::internal("updated event vanished"));
  VX_CHECK(to_store(scope.commit()));
  return std::move(*stored);
}

Result<void> delete_event(TenantScopedConn& conn, std::string_view id, EditScope scope) {
  // Tested before the id is parsed: a refused scope answers InvalidInput even when the id is
  // malformed.
  if (scope != EditScope::All) return std::unexpected(StoreError::invalid_input(std::string(kScopeRefused)));
  VX_TRY(Uuid blob, parse_event_id(id));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, to_store(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         to_store(conn.execute(kDeleteEvent, {{":now", now}, {":dev", dev}, {":id", blob_of(blob)}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

// The stored list is parsed, extended and rewritten whole: "[2000]" with start 1000 becomes
// "[1000,2000]". Each refusal returns before the commit at the end.
Result<Event> exclude_occurrence(TenantScopedConn& conn, std::string_view id, std::int64_t start) {
  // Read, change and write back under one BEGIN IMMEDIATE: two exclusions of one series queue up
  // instead of one overwriting the other's list.
  VX_TRY(db::WriteScope scope, to_store(db::WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Event> event, get_event(conn, id));
  if (!event) return std::unexpected(StoreError::not_found(std::string(id)));
  if (!event->recurrence_rule) {
    return std::unexpected(StoreError::invalid_input("event has no recurrence_rule — use delete_event(All) instead"));
  }
  VX_TRY(std::vector<std::int64_t> starts, parse_recurrence_exceptions(event->recurrence_exceptions));
  // A start already in the list is refused, so a repeated call writes nothing and leaves
  // updated_at alone.
  if (std::find(starts.begin(), starts.end(), start) != starts.end()) {
    return std::unexpected(StoreError::invalid_input(fmt::format("occurrence {} already excluded", start)));
  }
  starts.push_back(start);
  std::sort(starts.begin(), starts.end());

  const std::int64_t now = now_epoch_ms();
  // get_event has already parsed this id, so the second parse cannot fail; it only recovers the
  // bytes to bind.
  VX_TRY(Uuid blob, parse_event_id(id));
  VX_TRY(std::string dev, to_store(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         to_store(conn.execute(
             kSetExceptions,
             {{":exdates", exceptions_text(starts)}, {":now", now}, {":dev", dev}, {":id", blob_of(blob)}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  // Read before the commit, inside the same scope, so the answer holds the new list and no other
  // writer's change.
  VX_TRY(std::optional<Event> after, get_event(conn, id));
  if (!after) return std::unexpected(StoreError::internal("event vanished after update"));
  VX_CHECK(to_store(scope.commit()));
  return std::move(*after);
}

}  // namespace vx::dayra
