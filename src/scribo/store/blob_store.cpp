/*
 * Keeps the parts of a document's versions that are stored apart from the version text, each found
 * by its hash. Writing adds them, rehydration looks up each cited hash within the same document,
 * and collection drops those that no version text holds. No function here opens a transaction, so
 * the caller sets the order: blobs go in before the version that cites them, and collection runs
 * after a version is deleted.
 */
#include "scribo/store/blob_store.hpp"

#include "base/try.hpp"
#include "db/errors.hpp"
#include "scribo/common/tenant_work.hpp"

namespace vx::scribo {
namespace {

constexpr std::string_view kFetch =
    "SELECT data FROM scribo_snapshot_blobs WHERE tenant_id = :thex AND document_id = :did AND hash = :hash";

constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO scribo_snapshot_blobs (tenant_id, document_id, hash, data, created_at) "
    "VALUES (:thex, :did, :hash, :data, :now)";

// A hash found anywhere in a version of the same document keeps the blob. The sweep covers the
// whole tenant, so blobs left by an interrupted creation elsewhere go too.
constexpr std::string_view kCollect =
    "DELETE FROM scribo_snapshot_blobs WHERE tenant_id = :thex AND NOT EXISTS ("
    "SELECT 1 FROM scribo_document_snapshots s WHERE s.tenant_id = scribo_snapshot_blobs.tenant_id "
    "AND s.document_id = scribo_snapshot_blobs.document_id "
    "AND instr(s.content_json, scribo_snapshot_blobs.hash) > 0)";

}  // namespace

Expected<std::optional<std::string>, AppError> fetch_snapshot_blob(TenantScopedConn& conn, std::string_view document_id,
                                                                   std::string_view hash) {
  return conn.query_one(kFetch, {{":did", document_id}, {":hash", hash}},
                        [](const db::Row& r) { return r.try_text(0); });
}

Expected<void, AppError> write_snapshot_blobs(TenantScopedConn& conn, std::string_view document_id,
                                              const std::vector<db::SnapshotBlob>& blobs, std::int64_t now) {
  for (const auto& b : blobs) {
    // Blobs stored before a failing one stay in the table unless the caller rolls back.
    auto r = conn.execute(kInsert, {{":did", document_id}, {":hash", b.hash}, {":data", b.data}, {":now", now}});
    VX_CHECK(r);
  }
  return {};
}

Expected<std::string, StoreError> rehydrate_blobs(TenantScopedConn& conn, std::string_view document_id,
                                                  std::string_view content_json) {
  return db::rehydrate_with(content_json, [&](std::string_view hash) {
    // The lookup is bound to document_id: a hash stored only under another document counts as
    // absent.
    return from_app<StoreError>(fetch_snapshot_blob(conn, document_id, hash));
  });
}

// Run between write_snapshot_blobs and the insert of the citing version, this would delete new
// blobs, as no text holds their hashes yet.
Expected<std::uint64_t, AppError> collect_snapshot_blobs(TenantScopedConn& conn) { return conn.execute(kCollect, {}); }

}  // namespace vx::scribo
