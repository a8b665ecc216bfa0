/*
 * Saves copies of a document and brings them back. Creating one reads the document, splits its
 * content into a light form and blobs, then stores both under one write lock. Reading one version
 * or restoring it goes the other way: the row is fetched by id, then its blobs are put back into
 * the content. Lists and summaries skip that step. Deleting a version also collects the blobs left
 * uncited, in the same transaction.
 */
#include "scribo/store/snapshot_store.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/snapshot_rules.hpp"
#include "db/uuid.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/store/blob_store.hpp"
#include "scribo/store/document_store.hpp"

namespace vx::scribo {
namespace {

constexpr std::string_view kInsert =
    "INSERT INTO scribo_document_snapshots (id, tenant_id, document_id, title, content_json, content_text, label, "
    "snapshot_at, kind) VALUES (:id, :thex, :did, :title, :content_json, :content_text, :label, :now, :kind)";

// This shape both writes the column list of the SELECTs and reads their rows, so the two cannot
// drift apart. It must stay above kListForDocument and kSelectById, which call list() while the
// file's constants are initialised in order. kInsert names its columns by hand and needs the same
// change when a column is added.
const auto kSnapshotRow = db::row_shape<DocumentSnapshot>(
    db::col("id", &DocumentSnapshot::id), db::col("document_id", &DocumentSnapshot::document_id),
    db::col("title", &DocumentSnapshot::title), db::col("content_json", &DocumentSnapshot::content_json),
    db::col("content_text", &DocumentSnapshot::content_text), db::col("label", &DocumentSnapshot::label),
    db::col("snapshot_at", &DocumentSnapshot::snapshot_at), db::col("kind", &DocumentSnapshot::kind));

const std::string kListForDocument = fmt::format(
    "SELECT {} FROM scribo_document_snapshots WHERE tenant_id = :thex AND document_id = :did ORDER BY snapshot_at DESC",
    kSnapshotRow.list());

const std::string kSelectById =
    fmt::format("SELECT {} FROM scribo_document_snapshots WHERE id = :id AND tenant_id = :thex", kSnapshotRow.list());

// The CASE sees the kind stored before the update. A label turns 'auto' into 'manual', while a
// labelled 'variant' stays a variant. Clearing the label of a 'manual' version leaves it 'manual'.
constexpr std::string_view kRename =
    "UPDATE scribo_document_snapshots SET label = :lbl, "
    "kind = CASE WHEN :lbl IS NOT NULL AND kind = 'auto' THEN 'manual' ELSE kind END "
    "WHERE id = :id AND tenant_id = :thex";

constexpr std::string_view kDelete = "DELETE FROM scribo_document_snapshots WHERE id = :id AND tenant_id = :thex";

// The title is not among the columns written: a restored document keeps its present title even
// when the version carries another.
constexpr std::string_view kRestoreDocument =
    "UPDATE scribo_documents SET content_json = :content_json, content_text = :content_text, updated_at = :now, "
    "device_id = :dev WHERE id = :did AND tenant_id = :thex AND deleted_at IS NULL";

// Variants are counted apart from versions, and milestones are part of versions: two 'auto', one
// 'manual' and one 'variant' give versions 3, milestones 1, variants 1. last_milestone takes the
// newest 'manual' version that has a label, so it is null when none has one, even with milestones
// above 0. last_at covers variants too.
const auto kSummaryRow = db::row_shape<DocumentSnapshotSummary>(
    db::col("document_id", &DocumentSnapshotSummary::document_id),
    db::col("SUM(CASE WHEN s.kind <> 'variant' THEN 1 ELSE 0 END) AS versions", &DocumentSnapshotSummary::versions),
    db::col("SUM(CASE WHEN s.kind = 'manual' THEN 1 ELSE 0 END) AS milestones", &DocumentSnapshotSummary::milestones),
    db::col("SUM(CASE WHEN s.kind = 'variant' THEN 1 ELSE 0 END) AS variants", &DocumentSnapshotSummary::variants),
    db::col("(SELECT m.label FROM scribo_document_snapshots m WHERE m.tenant_id = :thex AND "
            "m.document_id = s.document_id AND m.kind = 'manual' AND m.label IS NOT NULL "
            "ORDER BY m.snapshot_at DESC LIMIT 1) AS last_milestone",
            &DocumentSnapshotSummary::last_milestone),
    db::col("MAX(s.snapshot_at) AS last_at", &DocumentSnapshotSummary::last_at));

// The documents table is not joined, so the versions of a deleted document are summed up as well.
const std::string kSummaries =
    fmt::format("SELECT {} FROM scribo_document_snapshots s WHERE s.tenant_id = :thex GROUP BY s.document_id",
                kSummaryRow.list("s"));

// Answers the content still in light form, and nullopt when the tenant has no such version.
// Callers turn nullopt into NotFound and put the blobs back themselves.
Expected<std::optional<DocumentSnapshot>, StoreError> read_snapshot(TenantScopedConn& conn, std::string_view id) {
  return from_app<StoreError>(conn.query_one(kSelectById, {{":id", id}}, snapshot_from_row));
}

Expected<DocumentSnapshotSummary, AppError> summary_from_row(const db::Row& row) { return kSummaryRow.read(row); }

}  // namespace

Expected<DocumentSnapshot, AppError> snapshot_from_row(const db::Row& row) { return kSnapshotRow.read(row); }

Expected<DocumentSnapshot, StoreError> create_snapshot(TenantScopedConn& conn, const DocumentSnapshotInput& input) {
  VX_CHECK(check_non_empty(input.document_id, "empty document_id"));
  VX_TRY(std::string kind, db::resolve_snapshot_kind(input.kind));
  VX_TRY(auto doc, get_document(conn, input.document_id));
  if (!doc) return std::unexpected(StoreError::not_found(input.document_id));

  DocumentSnapshot s;
  s.id = new_uuid_v7_hex();
  // Title and plain text are moved out of doc, but content_json stays behind because
  // make_light_form still has to read it.
  s.document_id = doc->id;
  s.title = std::move(doc->title);
  s.content_text = std::move(doc->content_text);
  s.label = input.label;  // as received: trimming and the length limit belong to rename
  s.snapshot_at = now_epoch_ms();
  s.kind = std::move(kind);

  // Parsing, hashing and writing the light form happen before the write lock is taken.
  db::LightForm light = db::make_light_form(doc->content_json);
  // clear() alone would keep the buffer; shrink_to_fit asks for its release, so the full content
  // need not stay in memory during the write.
  doc->content_json.clear();
  doc->content_json.shrink_to_fit();
  s.content_json = std::move(light.content_json);

  VX_TRY(auto tx, from_app<StoreError>(db::Transaction::begin(conn.connection(), db::TxMode::Immediate)));
  VX_CHECK(from_app<StoreError>(write_snapshot_blobs(conn, s.document_id, light.blobs, s.snapshot_at)));
  VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", s.id},
                                                       {":did", s.document_id},
                                                       {":title", s.title},
                                                       {":content_json", s.content_json},
                                                       {":content_text", s.content_text},
                                                       {":label", s.label},
                                                       {":now", s.snapshot_at},
                                                       {":kind", s.kind}})));
  VX_CHECK(from_app<StoreError>(tx.commit()));
  // The answer carries the light content as stored, not the full content that get_snapshot gives.
  return s;
}

Expected<std::vector<DocumentSnapshot>, StoreError> list_snapshots(TenantScopedConn& conn,
                                                                   std::string_view document_id) {
  VX_CHECK(check_non_empty(document_id, "empty document_id"));
  // The document itself is not looked up, so an unknown id gives an empty list rather than
  // NotFound.
  return from_app<StoreError>(conn.query_all(kListForDocument, {{":did", document_id}}, snapshot_from_row));
}

Expected<DocumentSnapshot, StoreError> get_snapshot(TenantScopedConn& conn, std::string_view snapshot_id) {
  VX_CHECK(check_non_empty(snapshot_id, "empty snapshot_id"));
  VX_TRY(auto row, read_snapshot(conn, snapshot_id));
  if (!row) return std::unexpected(StoreError::not_found(std::string(snapshot_id)));
  // Blobs are kept per document, hence the row's own document_id. If they cannot be put back the
  // call fails instead of answering the light form.
  VX_TRY(row->content_json, rehydrate_blobs(conn, row->document_id, row->content_json));
  return std::move(*row);
}

Expected<void, StoreError> rename_snapshot(TenantScopedConn& conn, std::string_view id,
                                           const std::optional<std::string>& label) {
  VX_CHECK(check_non_empty(id, "empty id"));
  VX_TRY(auto stored_label, db::rename_label(label));
  VX_TRY(auto changed, from_app<StoreError>(conn.execute(kRename, {{":lbl", stored_label}, {":id", id}})));
  // SQLite counts a matched row even when the label does not change, so 0 means that the tenant
  // has no version with this id.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

Expected<void, StoreError> delete_snapshot(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_non_empty(id, "empty id"));
  VX_TRY(auto tx, from_app<StoreError>(db::Transaction::begin(conn.connection(), db::TxMode::Immediate)));
  VX_TRY(auto removed, from_app<StoreError>(conn.execute(kDelete, {{":id", id}})));
  // Nothing removed: the transaction rolls back and no collection runs.
  if (removed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  // Must follow the delete: while the row is still there, the blobs that only it cites still count
  // as cited.
  VX_CHECK(from_app<StoreError>(collect_snapshot_blobs(conn)));
  VX_CHECK(from_app<StoreError>(tx.commit()));
  return {};
}

Expected<Document, StoreError> restore_snapshot(TenantScopedConn& conn, std::string_view snapshot_id) {
  VX_CHECK(check_non_empty(snapshot_id, "empty snapshot_id"));
  VX_TRY(auto snap, read_snapshot(conn, snapshot_id));
  if (!snap) return std::unexpected(StoreError::not_found(std::string(snapshot_id)));
  // Done before the update, so that the document never receives light content and stays untouched
  // when the blobs cannot be put back. The content about to be replaced is not saved here; a
  // caller who wants to keep it must call create_snapshot first.
  VX_TRY(std::string content, rehydrate_blobs(conn, snap->document_id, snap->content_json));
  auto now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(auto changed, from_app<StoreError>(conn.execute(kRestoreDocument, {{":content_json", content},
                                                                            {":content_text", snap->content_text},
                                                                            {":now", now},
                                                                            {":dev", dev},
                                                                            {":did", snap->document_id}})));
  // A deleted document is not written to; saying so beats answering it unchanged as if restored.
  if (changed == 0) return std::unexpected(StoreError::not_found(snap->document_id));
  // No transaction opened here spans the update and this read, so an error from here on does not
  // undo the restored content.
  VX_TRY(auto doc, get_document(conn, snap->document_id));
  if (!doc) return std::unexpected(StoreError::internal("restored doc vanished"));
  return std::move(*doc);
}

Expected<std::vector<DocumentSnapshotSummary>, StoreError> snapshot_summaries(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kSummaries, {}, summary_from_row));
}

}  // namespace vx::scribo
