#pragma once
// Dated facts about entities (`scribo_entity_facts`): an attribute value, a presence at a place,
// an owner, or an event, each optionally placed on a narrative time and tied to the mention it was
// read from. The referenced rows are checked by the foreign keys alone (existence only: a
// soft-deleted or another document's row counts). Writes are single statements; the delete is
// soft and has no undo. kind, origin and entity never change after creation.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"

namespace vx::scribo {

inline constexpr std::size_t kFactKeyMax = 100;
inline constexpr std::size_t kFactValueMax = 5000;

// Maps a row of the thirteen record columns in record order. A stored kind or origin outside
// the enumerations fails the row ("unknown fact_kind '{}'", "unknown origin '{}'").
Expected<EntityFact, AppError> entity_fact_from_row(const db::Row& row);

// The checks of create, in order: entity_id given, key and value lengths, and an attribute fact
// needs a key that is not blank (the key is stored untrimmed).
Expected<void, StoreError> check_fact_input(const EntityFactInput& input);

Expected<EntityFact, StoreError> create_fact(TenantScopedConn& conn, const EntityFactInput& input);

// Deleted or not; nullopt when the tenant has none with that id.
Expected<std::optional<EntityFact>, StoreError> get_entity_fact(TenantScopedConn& conn, std::string_view id);

// Lengths are checked, no rule of the kind: a key may be blanked or cleared. An empty patch
// answers the stored fact and writes nothing. A deleted fact is updated and stays deleted.
Expected<EntityFact, StoreError> update_fact(TenantScopedConn& conn, std::string_view id, const EntityFactPatch& patch);

// NotFound (the id) when no live fact has the id.
Expected<void, StoreError> delete_fact(TenantScopedConn& conn, std::string_view id);

// The entity's facts by creation; the entity itself is not consulted.
Expected<std::vector<EntityFact>, StoreError> list_facts_by_entity(TenantScopedConn& conn, std::string_view entity_id,
                                                                   bool include_deleted);

// The facts placed on the document's narrative times, by story order then creation. A fact
// without a time never reaches a document. Without include_deleted both deleted facts and facts
// on deleted times are left out; with it, both are kept.
Expected<std::vector<EntityFact>, StoreError> list_facts_for_document(TenantScopedConn& conn,
                                                                      std::string_view document_id,
                                                                      bool include_deleted);
// The document's live facts the coherence checks take: those about or naming a deleted entity
// are left out (they would be shown as "?").
Expected<std::vector<EntityFact>, StoreError> list_facts_for_checks(TenantScopedConn& conn,
                                                                    std::string_view document_id);

}  // namespace vx::scribo
