#pragma once
// Mentions (`scribo_mentions`): where an entity occurs in a document's rich content. The
// interface finds them and sends a document's complete list; the store replaces the old list
// with it. There is no update and no single delete, and every reindex makes new ids, so facts
// that named an old mention lose that reference (ON DELETE SET NULL).

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"

namespace vx::scribo {

inline constexpr std::size_t kMentionSnippetMax = 500;

// Every element, in order, before anything is written: positions "position_from/to invalid"
// (from < 0 or to < from; an empty range passes), then "snippet too long (max 500)".
Expected<void, StoreError> check_mention_inputs(const std::vector<MentionInput>& mentions);

// Replaces the document's mentions with `mentions`, all or nothing, in one write transaction.
// NotFound "document {id}" when the tenant has no such document (a deleted one counts). An
// element whose entity the tenant does not have is left out silently; a deleted entity, or one of
// another document, is accepted. Answers the rows written, in list order, all with one created_at.
Expected<std::vector<Mention>, StoreError> reindex_mentions(TenantScopedConn& conn, std::string_view document_id,
                                                            const std::vector<MentionInput>& mentions);

// The document's mentions of live entities, by position. The document itself is not consulted.
Expected<std::vector<MentionWithEntity>, StoreError> list_mentions_by_document(TenantScopedConn& conn,
                                                                               std::string_view document_id);

// The entity's mentions in live documents: the most recently updated document first, then by
// position. The entity itself is not consulted.
Expected<std::vector<MentionWithDocument>, StoreError> list_mentions_by_entity(TenantScopedConn& conn,
                                                                               std::string_view entity_id);

}  // namespace vx::scribo
