#pragma once
// The reads of the document store that other modules make (the assistant's own-data answers, the
// search box): one document by id, and the documents whose title or text holds a query. The rest
// of the store is in document_store.hpp.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"

namespace vx::scribo {

// The document with this id, deleted or not; nullopt when the tenant has none.
// InvalidInput "empty id" for an empty id.
Expected<std::optional<Document>, StoreError> get_document(TenantScopedConn& conn, std::string_view id);

// Up to 20 live documents whose title or plain text contains the trimmed query, most recently
// updated first. The query is bound as a LIKE pattern: its own % and _ keep their wildcard
// meaning, and case folding is ASCII-only. A query that trims to nothing runs no statement.
inline constexpr std::int64_t kDocumentSearchLimit = 20;
Expected<std::vector<Document>, StoreError> search_documents(TenantScopedConn& conn, std::string_view query);

}  // namespace vx::scribo
