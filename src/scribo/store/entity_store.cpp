/*
 * Runs the SQL behind entities, named and typed records that belong to one document or to none.
 * Create and update send their fields through the same check and store the trimmed name it
 * returns. An update merges the patch into the stored record and rewrites the editable columns,
 * while delete and restore flip deleted_at under a guard. The list is the one statement put
 * together at run time, from a base and the fragments its filter asks for.
 */
#include "scribo/store/entity_store.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/patch.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/update_by_patch.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "scribo/bible/bible_checks.hpp"
#include "scribo/common/tenant_work.hpp"

namespace vx::scribo {
namespace {

// Supplies the column list of the SELECT texts and reads their rows in the same order. The type is
// stored as text and turned into EntityType on reading.
const auto kEntityRow =
    db::row_shape<Entity>(db::col("id", &Entity::id), db::col("document_id", &Entity::document_id),
                          db::enum_col("type", &Entity::type, "entity type"), db::col("name", &Entity::name),
                          db::col("description", &Entity::description),
                          db::col("properties_json", &Entity::properties_json), db::col("color_id", &Entity::color_id),
                          db::col("created_at", &Entity::created_at), db::col("updated_at", &Entity::updated_at),
                          db::col("deleted_at", &Entity::deleted_at), db::col("color_hex", &Entity::color_hex));

const std::string kSelectById =
    fmt::format("SELECT {} FROM scribo_entities WHERE id = :id AND tenant_id = :thex", kEntityRow.list());
// Ends inside the WHERE clause so that fragments opening with AND can follow in any combination.
const std::string kListBase = fmt::format("SELECT {} FROM scribo_entities WHERE tenant_id = :thex", kEntityRow.list());

// The list is assembled from these fixed fragments only; every filter value is bound.
constexpr std::string_view kLiveOnly = " AND deleted_at IS NULL";
// Entities tied to no document are listed along with those of the chosen one. The parentheses are
// essential: AND binds tighter than OR, so without them every row with a NULL document_id would
// match, whatever its tenant, type or deletion state.
constexpr std::string_view kOfDocument = " AND (document_id = :doc_id OR document_id IS NULL)";
constexpr std::string_view kOfType = " AND type = :type";
// NOCASE folds ASCII letters only, so "anna" and "Anna" sort as equal while accented capitals do
// not fold. Equal names come in no fixed order.
constexpr std::string_view kByName = " ORDER BY name COLLATE NOCASE ASC";

// The type is written only here. kUpdate does not set it, so an entity keeps the type it was
// created with.
constexpr std::string_view kInsert =
    "INSERT INTO scribo_entities (id, tenant_id, document_id, type, name, description, properties_json, "
    "color_id, color_hex, created_at, updated_at, deleted_at, device_id) "
    "VALUES (:id, :thex, :doc, :type, :name, :description, :properties, :color_id, :color_hex, :now, :now, NULL, "
    ":dev)";

// No condition on deleted_at: a deleted entity is updated and stays deleted.
constexpr std::string_view kUpdate =
    "UPDATE scribo_entities SET name = :name, description = :description, properties_json = :properties, "
    "color_id = :color_id, color_hex = :color_hex, document_id = :doc, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex";

// Unlike the delete of a document, this leaves updated_at alone, so a delete followed by a restore
// keeps the time of the last edit. The guard keeps the first deletion time when delete is called
// again.
constexpr std::string_view kSoftDelete =
    "UPDATE scribo_entities SET deleted_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";

constexpr std::string_view kRestore =
    "UPDATE scribo_entities SET deleted_at = NULL, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NOT NULL";

StoreError not_found(std::string_view id) { return StoreError::not_found(std::string(id)); }

// Turns a patch field into the optional that check_entity_fields takes. A field that is not set
// gives nullopt, so only new values are checked.
template <class T>
std::optional<T> given(const Patch<T>& p) {
  return p.is_set() ? std::optional<T>(p.value) : std::nullopt;
}

// Has to list every field update_entity merges, or a patch of the omitted field alone would return
// the stored entity and write nothing.
bool patch_is_empty(const EntityPatch& p) {
  return !is_given(p.name) && !is_given(p.description) && !is_given(p.properties_json) && !is_given(p.color_id) &&
         !is_given(p.color_hex) && !is_given(p.document_id);
}

}  // namespace

std::optional<EntityType> entity_type_from_str(std::string_view text) { return enum_from_text<EntityType>(text); }

// Checks run in parameter order and the first failure is returned. An absent field passes. Only
// the name is changed by its check, so callers must store the returned name and not the one they
// passed in; the result is empty when no name was given.
Expected<std::optional<std::string>, StoreError> check_entity_fields(const std::optional<std::string>& name,
                                                                     const std::optional<std::string>& description,
                                                                     const std::optional<std::string>& properties_json,
                                                                     const std::optional<std::int64_t>& color_id,
                                                                     const std::optional<std::string>& color_hex) {
  std::optional<std::string> trimmed_name;
  if (name) {
    VX_TRY(trimmed_name, checked_trimmed(*name, kEntityNameMax, "name"));
  }
  VX_CHECK(check_optional_max_len(description, kEntityDescriptionMax, "description"));
  VX_CHECK(check_optional_max_len(properties_json, kEntityPropertiesMax, "properties_json"));
  if (color_id) VX_CHECK(check_color_id(*color_id));
  if (color_hex) VX_CHECK(check_color_hex(*color_hex));
  return trimmed_name;
}

Expected<Entity, AppError> entity_from_row(const db::Row& row) { return kEntityRow.read(row); }

// Each placeholder is bound in the same branch that adds its fragment, so text and parameters
// always agree. With a document and no type, deleted ones left out, the conditions after the
// tenant are "deleted_at IS NULL" and "(document_id = :doc_id OR document_id IS NULL)", with
// :doc_id the one value added.
Expected<std::vector<Entity>, StoreError> list_entities(TenantScopedConn& conn, const EntityFilter& filter) {
  std::string sql = kListBase;
  db::Params params{};
  if (!filter.include_deleted) sql += kLiveOnly;
  if (filter.document_id) {
    sql += kOfDocument;
    params.emplace_back(":doc_id", *filter.document_id);
  }
  if (filter.type) {
    sql += kOfType;
    params.emplace_back(":type", std::string(to_text(*filter.type)));
  }
  // Comes last because ORDER BY must follow every condition.
  sql += kByName;
  return from_app<StoreError>(conn.query_all(sql, params, entity_from_row));
}

// Deleted entities are found as well, which update_entity needs in order to merge into one.
Expected<std::optional<Entity>, StoreError> get_entity(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_non_empty(id, "empty id"));
  return from_app<StoreError>(conn.query_one(kSelectById, {{":id", id}}, entity_from_row));
}

Expected<Entity, StoreError> create_entity(TenantScopedConn& conn, const EntityInput& input) {
  VX_TRY(auto name,
         check_entity_fields(input.name, input.description, input.properties_json, input.color_id, input.color_hex));
  Entity e;
  e.id = new_uuid_v7_hex();
  e.document_id = input.document_id;
  e.type = input.type;
  // A name passed to the check comes back trimmed, so the optional is filled whenever input.name
  // is.
  e.name = std::move(*name);
  e.description = input.description;
  e.properties_json = input.properties_json;
  e.color_id = input.color_id;
  e.color_hex = input.color_hex;
  // The same reading is bound as :now, which fills both columns, so the returned entity matches
  // the row.
  e.created_at = e.updated_at = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", e.id},
                                                       {":doc", e.document_id},
                                                       {":type", std::string(to_text(e.type))},
                                                       {":name", e.name},
                                                       {":description", e.description},
                                                       {":properties", e.properties_json},
                                                       {":color_id", e.color_id},
                                                       {":color_hex", e.color_hex},
                                                       {":now", e.created_at},
                                                       {":dev", dev}})));
  return e;
}

Expected<Entity, StoreError> update_entity(TenantScopedConn& conn, std::string_view id, const EntityPatch& patch) {
  VX_CHECK(check_non_empty(id, "empty id"));
  // An empty patch leaves updated_at and device_id as they were, because nothing is written.
  if (patch_is_empty(patch)) {
    VX_TRY(auto stored, get_entity(conn, id));
    if (!stored) return std::unexpected(not_found(id));
    return std::move(*stored);
  }
  // The checks run before the stored entity is read, so an invalid patch for an unknown id reports
  // the invalid field and not NotFound.
  VX_TRY(auto name, check_entity_fields(patch.name, given(patch.description), given(patch.properties_json),
                                        given(patch.color_id), given(patch.color_hex)));
  return db::update_by_patch<Entity>(
      conn, kUpdate, id, [&] { return get_entity(conn, id); },
      [&](Entity& e) {
        // Takes the trimmed name from the check. When the patch has none it is empty and the
        // stored name stays.
        apply_patch(e.name, name);
        apply_patch(e.description, patch.description);
        apply_patch(e.properties_json, patch.properties_json);
        apply_patch(e.color_id, patch.color_id);
        apply_patch(e.color_hex, patch.color_hex);
        // An entity can be moved to another document by a patch.
        apply_patch(e.document_id, patch.document_id);
      },
      [](const Entity& e) -> db::Params {
        // Holds the full merged set, unchanged fields included, since kUpdate assigns all of these
        // columns.
        return {{":name", e.name},         {":description", e.description}, {":properties", e.properties_json},
                {":color_id", e.color_id}, {":color_hex", e.color_hex},     {":doc", e.document_id}};
      },
      [&] { return not_found(id); });
}

Expected<void, StoreError> delete_entity(TenantScopedConn& conn, std::string_view id) {
  return soft_delete_row(conn, kSoftDelete, id);
}

// get_entity supplies the entity to return. An entity that is already live matches no row in
// kRestore because of its guard.
Expected<Entity, StoreError> restore_entity(TenantScopedConn& conn, std::string_view id) {
  return restore_row(conn, kRestore, id, get_entity, "restored entity vanished");
}

}  // namespace vx::scribo
