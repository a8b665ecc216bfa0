#pragma once
// The document store: reads, writes and lists of `scribo_documents` for the current tenant.
//
// Every statement is restricted to the tenant (`tenant_id = :thex`) and binds every value. Writes
// are single statements. A soft-deleted document stays readable by id and can be updated; only
// the lists tell live and deleted documents apart.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"
#include "scribo/store/document_reads.hpp"

namespace vx::scribo {

// Maps a document SELECT row whose columns are, by position: id, title, content_json,
// content_text, color_id, created_at, updated_at, deleted_at, page_properties, color_hex (not the
// record's field order). NULL or another storage class in a required column is a row error.
Expected<Document, AppError> document_from_row(const db::Row& row);

// Checks the title and sizes, then inserts a live document without colour or page properties and
// answers the record it built (not read back).
Expected<Document, StoreError> create_document(TenantScopedConn& conn, const DocumentInput& input);

// An empty patch answers the stored document and writes nothing. Otherwise every column is
// rewritten from the merged values; deleted_at and created_at are never touched.
Expected<Document, StoreError> update_document(TenantScopedConn& conn, std::string_view id, const DocumentPatch& patch);

// Soft delete of a live document; NotFound (the id) for an unknown or already deleted one.
Expected<void, StoreError> delete_document(TenantScopedConn& conn, std::string_view id);

// Back to live, keeping updated_at; NotFound (the id) for an unknown or live one.
Expected<Document, StoreError> restore_document(TenantScopedConn& conn, std::string_view id);

enum class DocumentListing { Full, Heads };

// Live documents, most recently updated first, or deleted ones, most recently deleted first.
// Heads carry "" as content_json.
Expected<std::vector<Document>, StoreError> list_documents(TenantScopedConn& conn, bool deleted,
                                                           DocumentListing listing);

}  // namespace vx::scribo
