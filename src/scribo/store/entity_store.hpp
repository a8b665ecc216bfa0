#pragma once
// The entities of the story bible (`scribo_entities`): characters, places, objects, sources,
// concepts and audiences, each tied to one document or global (no document).
//
// Every statement is restricted to the tenant and binds every value; writes are single
// statements, so a refused command leaves the table as it was. No operation removes a row:
// delete and restore only move `deleted_at`, and neither touches `updated_at`. The owning
// document is checked by the foreign key alone ("FOREIGN KEY constraint failed"); a soft-deleted
// document still counts.

#include <cstddef>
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

inline constexpr std::size_t kEntityNameMax = 200;
inline constexpr std::size_t kEntityDescriptionMax = 5000;
inline constexpr std::size_t kEntityPropertiesMax = 102400;

// Exact, case-sensitive match against the six type names.
std::optional<EntityType> entity_type_from_str(std::string_view text);

// The field checks of create and update, in order, on the fields that carry a value: name
// (trimmed; the trimmed text is returned), description, properties_json, color_id, color_hex.
Expected<std::optional<std::string>, StoreError> check_entity_fields(const std::optional<std::string>& name,
                                                                     const std::optional<std::string>& description,
                                                                     const std::optional<std::string>& properties_json,
                                                                     const std::optional<std::int64_t>& color_id,
                                                                     const std::optional<std::string>& color_hex);

// Maps a row of: id, document_id, type, name, description, properties_json, color_id,
// created_at, updated_at, deleted_at, color_hex. A stored type outside the six names fails the
// row (and so the whole read).
Expected<Entity, AppError> entity_from_row(const db::Row& row);

struct EntityFilter {
  std::optional<std::string> document_id;  // the document's entities and the global ones
  std::optional<EntityType> type;
  bool include_deleted = false;
};

// Ordered by name with ASCII case folded (ties in no defined order); no paging.
Expected<std::vector<Entity>, StoreError> list_entities(TenantScopedConn& conn, const EntityFilter& filter);

// Deleted entities included; nullopt when the tenant has none with that id. "empty id" refused.
Expected<std::optional<Entity>, StoreError> get_entity(TenantScopedConn& conn, std::string_view id);

// Answers the record it built, not read back.
Expected<Entity, StoreError> create_entity(TenantScopedConn& conn, const EntityInput& input);

// Checks the given fields before looking the entity up. An empty patch answers the stored entity
// and writes nothing. A deleted entity is updated and stays deleted.
Expected<Entity, StoreError> update_entity(TenantScopedConn& conn, std::string_view id, const EntityPatch& patch);

// NotFound (the id) when no live entity has the id.
Expected<void, StoreError> delete_entity(TenantScopedConn& conn, std::string_view id);

// NotFound (the id) when no deleted entity has the id; answers the entity read again.
Expected<Entity, StoreError> restore_entity(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::scribo
