#pragma once
// Versions of a document (`scribo_document_snapshots`), kept in light form: large embedded
// contents live once per document in the blob table and are put back on reading and restoring.
//
// Writes that touch both tables run in one BEGIN IMMEDIATE transaction: a version and the blobs it
// cites appear together, and a delete and its blob collection go together, so the tenant-wide
// collection of one command can never remove the blobs of a version another command is writing.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"

namespace vx::scribo {

Expected<DocumentSnapshot, AppError> snapshot_from_row(const db::Row& row);

// A copy of the document (live or deleted) with its title and plain text; content in light form.
Expected<DocumentSnapshot, StoreError> create_snapshot(TenantScopedConn& conn, const DocumentSnapshotInput& input);

// Every version of the document, newest first, content in light form.
Expected<std::vector<DocumentSnapshot>, StoreError> list_snapshots(TenantScopedConn& conn,
                                                                   std::string_view document_id);

// One version with its contents put back.
Expected<DocumentSnapshot, StoreError> get_snapshot(TenantScopedConn& conn, std::string_view snapshot_id);

// Sets or clears the label; naming an automatic version makes it a milestone.
Expected<void, StoreError> rename_snapshot(TenantScopedConn& conn, std::string_view id,
                                           const std::optional<std::string>& label);

// Removes the version and the blobs no remaining version cites.
Expected<void, StoreError> delete_snapshot(TenantScopedConn& conn, std::string_view id);

// Writes the version's content and plain text back into its live document. A deleted (or
// vanished) document is NotFound with the document id: nothing is written.
Expected<Document, StoreError> restore_snapshot(TenantScopedConn& conn, std::string_view snapshot_id);

// One entry per document of the tenant that has versions.
Expected<std::vector<DocumentSnapshotSummary>, StoreError> snapshot_summaries(TenantScopedConn& conn);

}  // namespace vx::scribo
