/*
 * Creates, lists, updates, deletes and resolves the named ranges of a spreadsheet. The writes
 * check their text first, then whatever rows they depend on, and leave the uniqueness of a name to
 * the database index, whose refusal unique_name turns into an invalid input error. Reads of whole
 * records share kNamedRangeRow, which supplies both the column list of the SELECT and the reader
 * of the row. Names and references are trimmed before they are stored, whereas resolve_named_range
 * compares the name as it is given.
 */
#include "celva/store/named_ranges.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "celva/named_ranges/checks.hpp"
#include "celva/store/spreadsheets.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"

namespace vx::celva {

namespace {

constexpr std::string_view kBelongs =
    "SELECT COUNT(*) FROM celva_sheets WHERE id = :sid AND spreadsheet_id = :ss_id AND tenant_id = :thex";
// One :now fills both stamps, so a new range has equal created_at and updated_at.
constexpr std::string_view kInsert =
    "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, sheet_id, name, range_ref, description, "
    "created_at, updated_at) VALUES (:id, :thex, :ss_id, :sheet_id, :name, :range_ref, :description, :now, :now)";
const std::string kList = fmt::format(
    "SELECT {} FROM celva_named_ranges WHERE spreadsheet_id = :ss_id AND tenant_id = :thex ORDER BY name ASC",
    kNamedRangeRow.list());
const std::string kSelect =
    fmt::format("SELECT {} FROM celva_named_ranges WHERE id = :id AND tenant_id = :thex", kNamedRangeRow.list());
// The spreadsheet and the sheet are not among the columns set: an update cannot move a range to
// another owner.
constexpr std::string_view kUpdate =
    "UPDATE celva_named_ranges SET name = :name, range_ref = :range_ref, description = :description, "
    "updated_at = :now WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kDelete = "DELETE FROM celva_named_ranges WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kResolve =
    "SELECT range_ref FROM celva_named_ranges WHERE spreadsheet_id = :ss_id AND tenant_id = :thex AND name = :name "
    "LIMIT 1";

// A write refused by the unique name index is the caller's mistake, not the database's.
template <class T>
Result<T> unique_name(std::expected<T, AppError>&& r, std::string_view name) {
  // SQLite words this failure as "UNIQUE constraint failed: ...", and the text is what tells it
  // from other database errors, which pass through unchanged. The wrapper must therefore keep
  // SQLite's message in the error.
  if (!r && r.error().kind == AppError::Kind::Db && r.error().message.find("UNIQUE") != std::string::npos) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("name '{}' already exists in this spreadsheet", name)));
  }
  return from_app<StoreError>(std::move(r));
}

}  // namespace

// A sheet that does not exist and one that sits in another spreadsheet both count 0, so callers
// cannot tell the two apart.
Expected<bool, AppError> sheet_belongs_to_spreadsheet(TenantScopedConn& conn, std::string_view sheet_id,
                                                      std::string_view spreadsheet_id) {
  VX_TRY(std::optional<std::int64_t> n, conn.query_one(kBelongs, {{":sid", sheet_id}, {":ss_id", spreadsheet_id}},
                                                       [](const db::Row& r) { return r.try_int64(0); }));
  return n.value_or(0) > 0;
}

Expected<NamedRange, AppError> named_range_from_row(const db::Row& row) { return kNamedRangeRow.read(row); }

// The checks that need no database come first, then the spreadsheet, then the optional sheet. No
// query asks whether the name is taken: the insert itself finds out, so two creations at once
// cannot both succeed.
Result<NamedRange> create_named_range(TenantScopedConn& conn, const NamedRangeInput& in) {
  VX_CHECK(validate_named_range_name(in.name));
  VX_CHECK(validate_range_ref(in.range_ref));
  VX_CHECK(require_id(in.spreadsheet_id, "empty spreadsheet_id"));
  VX_CHECK(require_spreadsheet(conn, in.spreadsheet_id));
  if (in.sheet_id) {
    VX_TRY(bool belongs, from_app<StoreError>(sheet_belongs_to_spreadsheet(conn, *in.sheet_id, in.spreadsheet_id)));
    if (!belongs) return std::unexpected(StoreError::not_found(fmt::format("sheet {}", *in.sheet_id)));
  }
  NamedRange n;
  n.id = new_uuid_v7_hex();
  n.created_at = n.updated_at = now_epoch_ms();
  n.spreadsheet_id = in.spreadsheet_id;
  n.sheet_id = in.sheet_id;
  // The trimmed form is what the unique index sees: " Total " is stored as "Total" and is refused
  // if the spreadsheet already has "Total".
  n.name = vx::trimmed(in.name);
  n.range_ref = vx::trimmed(in.range_ref);
  n.description = in.description;
  VX_CHECK(unique_name(conn.execute(kInsert, {{":id", n.id},
                                              {":ss_id", n.spreadsheet_id},
                                              {":sheet_id", n.sheet_id},
                                              {":name", n.name},
                                              {":range_ref", n.range_ref},
                                              {":description", n.description},
                                              {":now", n.created_at}}),
                       n.name));
  // The record is returned without being read again; it holds the very values bound to the insert.
  return n;
}

// The spreadsheet is not looked up, so an unknown one gives an empty list; only an empty id is an
// error.
Result<std::vector<NamedRange>> list_named_ranges(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  VX_CHECK(require_id(spreadsheet_id, "empty spreadsheet_id"));
  return from_app<StoreError>(conn.query_all(kList, {{":ss_id", spreadsheet_id}}, named_range_from_row));
}

// Reads the stored range, lays the patch over it and writes name, reference and description
// together, since kUpdate sets all three. Fields the patch leaves out are written back as read,
// and even an empty patch renews updated_at.
Result<NamedRange> update_named_range(TenantScopedConn& conn, std::string_view id, const NamedRangePatch& patch) {
  VX_CHECK(require_id(id, "empty id"));
  if (patch.name) VX_CHECK(validate_named_range_name(*patch.name));
  if (patch.range_ref) VX_CHECK(validate_range_ref(*patch.range_ref));
  VX_TRY(std::optional<NamedRange> stored,
         from_app<StoreError>(conn.query_one(kSelect, {{":id", id}}, named_range_from_row)));
  if (!stored) return std::unexpected(StoreError::not_found(std::string(id)));
  NamedRange n = std::move(*stored);
  if (patch.name) n.name = vx::trimmed(*patch.name);
  if (patch.range_ref) n.range_ref = vx::trimmed(*patch.range_ref);
  // Absent means keep the stored description; anything else in the patch replaces it.
  if (!patch.description.is_absent()) n.description = patch.description.stored();
  n.updated_at = now_epoch_ms();
  VX_TRY(std::uint64_t changed, unique_name(conn.execute(kUpdate, {{":name", n.name},
                                                                   {":range_ref", n.range_ref},
                                                                   {":description", n.description},
                                                                   {":now", n.updated_at},
                                                                   {":id", id}}),
                                            n.name));
  // The row was found above, so no change here means it went away in between; answering with the
  // record would report a write that did not happen.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  n.id = std::string(id);
  return n;
}

Result<void> delete_named_range(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(require_id(id, "empty id"));
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(kDelete, {{":id", id}})));
  // The count of deleted rows stands in for a lookup beforehand: deleting the same id a second
  // time answers NotFound.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

Result<std::optional<std::string>> resolve_named_range(TenantScopedConn& conn, std::string_view spreadsheet_id,
                                                       std::string_view name) {
  // An empty argument is answered with none rather than an error, and without a query.
  if (spreadsheet_id.empty() || name.empty()) return std::optional<std::string>();
  return from_app<StoreError>(conn.query_one(kResolve, {{":ss_id", spreadsheet_id}, {":name", name}},
                                             [](const db::Row& r) { return r.try_text(0); }));
}

}  // namespace vx::celva
