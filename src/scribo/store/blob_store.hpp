#pragma once
// The document blob table `scribo_snapshot_blobs`: one row per tenant, document and hash, written
// before (and, here, in the same transaction as) the version that cites it, removed by the
// collection that follows a version delete.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/light_form.hpp"
#include "db/tenant.hpp"

namespace vx::scribo {

// The stored data of (tenant, document, hash), nothing when no row matches.
Expected<std::optional<std::string>, AppError> fetch_snapshot_blob(TenantScopedConn& conn, std::string_view document_id,
                                                                   std::string_view hash);

// INSERT OR IGNORE of each blob in list order: a content already stored for the document keeps
// its row and its first created_at. The first failure ends the writes.
Expected<void, AppError> write_snapshot_blobs(TenantScopedConn& conn, std::string_view document_id,
                                              const std::vector<db::SnapshotBlob>& blobs, std::int64_t now);

// The stored text with every reference put back from the document's blobs (see rehydrate_with).
Expected<std::string, StoreError> rehydrate_blobs(TenantScopedConn& conn, std::string_view document_id,
                                                  std::string_view content_json);

// Removes, for every document of the tenant, the blobs whose hash no version of the same document
// contains anywhere in its text. Returns the number of rows removed.
Expected<std::uint64_t, AppError> collect_snapshot_blobs(TenantScopedConn& conn);

}  // namespace vx::scribo
