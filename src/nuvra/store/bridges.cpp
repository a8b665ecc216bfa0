/*
 * Ties notes to artefacts through rows that are marked as deleted rather than removed. Adding a
 * bridge first tries to clear that mark on an earlier row, inserts only when there was none to
 * revive, then reads the live row back, so the caller gets what is stored and not what was sent.
 * The reads filter on deleted_at, and the bridge SELECTs share one row shape, except for the read
 * that joins the notes to get their titles. Database errors travel as AppError and are turned into
 * StoreError at the public functions.
 */
#include "nuvra/store/bridges.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "nuvra/store/notes.hpp"

namespace vx::nuvra {

namespace {

// The strings built with kBridgeRow.list() depend on this object being initialised first, so it
// must stay above them.
const auto kBridgeRow = db::row_shape<NoteBridge>(
    db::col("id", &NoteBridge::id), db::col("note_id", &NoteBridge::note_id),
    db::col("artefact_kind", &NoteBridge::artefact_kind), db::col("artefact_ref", &NoteBridge::artefact_ref),
    db::col("label", &NoteBridge::label), db::col("created_at", &NoteBridge::created_at));
// A bridge with the title of its note, which is `n`.
const auto kBridgedNoteRow =
    db::row_shape<BridgedNote>(db::col("id", &BridgedNote::bridge_id), db::col("note_id", &BridgedNote::note_id),
                               db::col("n.title", &BridgedNote::note_title), db::col("label", &BridgedNote::label),
                               db::col("created_at", &BridgedNote::created_at));

// Only the label, the device and the deletion mark change: a revived bridge keeps its id and its
// first created_at, and so its old place in lists sorted by date. The last condition leaves a live
// row untouched, which then counts as zero rows changed.
constexpr std::string_view kReviveBridge =
    "UPDATE nuvra_bridges SET deleted_at = NULL, label = :label, device_id = :dev "
    "WHERE tenant_id = :thex AND note_id = :nid AND artefact_kind = :kind AND artefact_ref = :ref "
    "AND deleted_at IS NOT NULL";
// OR IGNORE turns a clash with an existing row into a statement that succeeds without inserting,
// so success alone does not prove that the new id was stored.
constexpr std::string_view kInsertBridge =
    "INSERT OR IGNORE INTO nuvra_bridges (id, tenant_id, note_id, artefact_kind, artefact_ref, label, created_at, "
    "device_id) VALUES (:id, :thex, :nid, :kind, :ref, :label, :now, :dev)";
const std::string kFindLive = fmt::format(
    "SELECT {} FROM nuvra_bridges "
    "WHERE tenant_id = :thex AND note_id = :nid AND artefact_kind = :kind AND artefact_ref = :ref "
    "AND deleted_at IS NULL",
    kBridgeRow.list());
// The deleted_at condition keeps the time of the first removal: a second delete matches no row and
// cannot overwrite it. The tenant condition makes another tenant's bridge id match nothing either.
constexpr std::string_view kDeleteBridge =
    "UPDATE nuvra_bridges SET deleted_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";
const std::string kBridgesForNote = fmt::format(
    "SELECT {} FROM nuvra_bridges "
    "WHERE tenant_id = :thex AND note_id = :nid AND deleted_at IS NULL ORDER BY created_at DESC",
    kBridgeRow.list());
const std::string kBridgesForArtefact = fmt::format(
    "SELECT {} FROM nuvra_bridges "
    "WHERE tenant_id = :thex AND artefact_kind = :kind AND artefact_ref = :ref AND deleted_at IS NULL "
    "ORDER BY created_at DESC",
    kBridgeRow.list());
// Both deletion marks are tested, since a bridge can still be live while its note is deleted.
// Passing "b" to list() qualifies the bridge columns, which matters because the notes table has
// its own id and created_at; the title is already written as n.title.
const std::string kNotesLinkingArtefact = fmt::format(
    "SELECT {} FROM nuvra_bridges b "
    "JOIN nuvra_notes n ON n.id = b.note_id "
    "WHERE b.tenant_id = :thex AND b.artefact_kind = :kind AND b.artefact_ref = :ref "
    "AND b.deleted_at IS NULL AND n.deleted_at IS NULL "
    "ORDER BY n.title COLLATE NOCASE ASC, b.created_at DESC",
    kBridgedNoteRow.list("b"));

// Builds the list for the error message from the enum's own texts, so a new kind appears in it
// without a change here. The flag puts the separator before each entry but the first: two kinds x
// and y give ["x", "y"].
std::string artefact_kinds_text() {
  std::string s = "[";
  bool first = true;
  for (auto k : EnumTexts<ArtefactKind>::texts) {
    if (!first) s += ", ";
    first = false;
    s += '"';
    s += k;
    s += '"';
  }
  s += ']';
  return s;
}

}  // namespace

Result<void> check_artefact_kind(std::string_view kind) {
  if (enum_from_text<ArtefactKind>(kind)) return {};
  return std::unexpected(StoreError::invalid_input("artefact_kind must be one of " + artefact_kinds_text()));
}

Expected<std::vector<NoteBridge>, AppError> query_bridges(TenantScopedConn& conn, std::string_view sql,
                                                          const db::Params& params) {
  // TenantScopedConn adds ":tenant" itself when the statement names it.
  return conn.query_all(sql, params, kBridgeRow);
}

Expected<std::optional<NoteBridge>, AppError> find_live_bridge(TenantScopedConn& conn, std::string_view note_id,
                                                               std::string_view kind, std::string_view ref) {
  return conn.query_one(kFindLive, {{":nid", note_id}, {":kind", kind}, {":ref", ref}}, kBridgeRow);
}

Result<NoteBridge> require_inserted_bridge(std::optional<NoteBridge> bridge) {
  // Reached with no bridge when neither the revive nor the insert left a live row, for instance
  // when OR IGNORE skipped the insert over some other constraint. It is reported as an internal
  // error because the input had already passed its checks.
  if (!bridge) return std::unexpected(StoreError::internal("bridge insert vanished"));
  return std::move(*bridge);
}

Result<NoteBridge> create_bridge(TenantScopedConn& conn, const BridgeInput& input) {
  // The cheap checks on the input run before the first database read, and all of them before any
  // write, so a refused input leaves the table as it was.
  VX_CHECK(vx::check_non_empty(input.note_id, "empty note_id"));
  VX_CHECK(check_artefact_kind(input.artefact_kind));
  VX_CHECK(vx::check_non_empty(input.artefact_ref, "empty artefact_ref"));
  VX_TRY(std::optional<Note> note, get_note(conn, input.note_id));
  if (!note) return std::unexpected(StoreError::not_found(input.note_id));

  // The id and the time are used only if a row is inserted. A revived or already live bridge comes
  // back with its stored ones.
  const std::string id = new_uuid_v7_hex();
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));

  // The revive must come before the insert: a removed row still holds its (note, kind, reference),
  // so an insert alone would be ignored and the bridge would stay removed. Example: add with label
  // A, delete, add with label B gives the same id with label B; without the delete, the second add
  // changes nothing and returns label A.
  VX_TRY(std::uint64_t revived, from_app<StoreError>(conn.execute(kReviveBridge, {{":label", input.label},
                                                                                  {":dev", dev},
                                                                                  {":nid", input.note_id},
                                                                                  {":kind", input.artefact_kind},
                                                                                  {":ref", input.artefact_ref}})));
  if (revived == 0) {
    // A live row already there makes this a no-op through the unique index: it is returned as is.
    VX_CHECK(from_app<StoreError>(conn.execute(kInsertBridge, {{":id", id},
                                                               {":nid", input.note_id},
                                                               {":kind", input.artefact_kind},
                                                               {":ref", input.artefact_ref},
                                                               {":label", input.label},
                                                               {":now", now},
                                                               {":dev", dev}})));
  }
  VX_TRY(std::optional<NoteBridge> live,
         from_app<StoreError>(find_live_bridge(conn, input.note_id, input.artefact_kind, input.artefact_ref)));
  return require_inserted_bridge(std::move(live));
}

Result<void> delete_bridge(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(vx::check_non_empty(id, "empty id"));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         from_app<StoreError>(conn.execute(kDeleteBridge, {{":now", now}, {":dev", dev}, {":id", id}})));
  // Zero rows covers an unknown id, a bridge already removed and one of another tenant; all three
  // give the same NotFound.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

Result<std::vector<NoteBridge>> list_bridges_for_note(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  return from_app<StoreError>(query_bridges(conn, kBridgesForNote, {{":nid", note_id}}));
}

Result<std::vector<NoteBridge>> list_bridges_for_artefact(TenantScopedConn& conn, std::string_view kind,
                                                          std::string_view ref) {
  VX_CHECK(check_artefact_kind(kind));
  return from_app<StoreError>(query_bridges(conn, kBridgesForArtefact, {{":kind", kind}, {":ref", ref}}));
}

Result<std::vector<NoteLinkingArtefact>> list_notes_linking_artefact(TenantScopedConn& conn, std::string_view kind,
                                                                     std::string_view ref) {
  VX_CHECK(check_artefact_kind(kind));
  VX_CHECK(vx::check_non_empty(ref, "empty artefact_ref"));
  return from_app<StoreError>(conn.query_all(kNotesLinkingArtefact, {{":kind", kind}, {":ref", ref}}, kBridgedNoteRow));
}

}  // namespace vx::nuvra
