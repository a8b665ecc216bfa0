/*
 * Stores and reads entity facts through a tenant connection. One row shape supplies the column
 * list of the SELECTs and maps their rows back, so the two stay in step. A create checks its
 * input, builds the record in memory, inserts it and answers that same record; an update checks
 * lengths, reads the row, then leaves the merge and write to update_by_patch. Lists by entity read
 * the fact table alone, while lists by document go through the narrative times. The statements use
 * :thex but no parameter list here names it, so the connection has to bind it.
 */
#include "scribo/store/fact_store.hpp"

#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/patch.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/update_by_patch.hpp"
#include "db/uuid.hpp"
#include "scribo/bible/bible_checks.hpp"
#include "scribo/common/tenant_work.hpp"

namespace vx::scribo {
namespace {

// Must stay defined above the SELECT strings: they are built from this shape at start-up, in order
// of definition. A column added here reaches the SELECTs by itself, but kInsert and kUpdate name
// their columns by hand and need the same change.
const auto kFactRow = db::row_shape<EntityFact>(
    db::col("id", &EntityFact::id), db::col("entity_id", &EntityFact::entity_id),
    db::enum_col("fact_kind", &EntityFact::fact_kind, "fact_kind"),
    db::col("attribute_key", &EntityFact::attribute_key), db::col("value_text", &EntityFact::value_text),
    db::col("value_ref_id", &EntityFact::value_ref_id), db::col("narrative_time_id", &EntityFact::narrative_time_id),
    db::col("is_transition", &EntityFact::is_transition), db::col("source_mention_id", &EntityFact::source_mention_id),
    db::enum_col("origin", &EntityFact::origin, "origin"), db::col("created_at", &EntityFact::created_at),
    db::col("updated_at", &EntityFact::updated_at), db::col("deleted_at", &EntityFact::deleted_at));

// The facts of one entity, and those of one document through their narrative times.
std::string facts_where(std::string_view rest) {
  return fmt::format("SELECT {} FROM scribo_entity_facts {}", kFactRow.list(), rest);
}
// The inner join drops a fact whose narrative_time_id is null. The text in rest is glued straight
// onto :doc, so it has to begin with a space: without it, "ORDER BY" would turn the parameter into
// ":docORDER". Columns carry the f alias because both tables have id, created_at and deleted_at.
std::string document_facts_where(std::string_view rest) {
  return fmt::format(
      "SELECT {} FROM scribo_entity_facts f JOIN scribo_narrative_time t ON t.id = f.narrative_time_id "
      "WHERE f.tenant_id = :thex AND t.tenant_id = :thex AND t.document_id = :doc{}",
      kFactRow.list("f"), rest);
}

// Has no condition on deleted_at, which is what lets update_fact find and change a deleted fact.
const std::string kSelectById = facts_where("WHERE id = :id AND tenant_id = :thex");
const std::string kByEntityLive =
    facts_where("WHERE tenant_id = :thex AND entity_id = :entity AND deleted_at IS NULL ORDER BY created_at ASC");
const std::string kByEntityAll = facts_where("WHERE tenant_id = :thex AND entity_id = :entity ORDER BY created_at ASC");
const std::string kByDocumentLive = document_facts_where(
    " AND f.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY t.story_order ASC, f.created_at ASC");
// What the checks read: the live facts less those about a deleted entity or naming one (a place,
// an object), which would take part with a name the bible no longer has. They stay listed, for the
// entity's return.
const std::string kByDocumentChecked = document_facts_where(
    " AND f.deleted_at IS NULL AND t.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM scribo_entities e WHERE "
    "e.tenant_id = :thex AND e.deleted_at IS NOT NULL AND (e.id = f.entity_id OR e.id = f.value_ref_id)) "
    "ORDER BY t.story_order ASC, f.created_at ASC");
const std::string kByDocumentAll = document_facts_where(" ORDER BY t.story_order ASC, f.created_at ASC");

// A single :now fills both created_at and updated_at, so a new row starts with the two equal.
constexpr std::string_view kInsert =
    "INSERT INTO scribo_entity_facts (id, tenant_id, entity_id, fact_kind, attribute_key, value_text, "
    "value_ref_id, narrative_time_id, is_transition, source_mention_id, origin, created_at, updated_at, "
    "deleted_at, device_id) VALUES (:id, :thex, :entity, :kind, :key, :value, :ref, :time, :transition, "
    ":mention, :origin, :now, :now, NULL, :dev)";

// No condition on deleted_at: a deleted fact is updated and stays deleted.
constexpr std::string_view kUpdate =
    "UPDATE scribo_entity_facts SET attribute_key = :key, value_text = :value, value_ref_id = :ref, "
    "narrative_time_id = :time, is_transition = :transition, source_mention_id = :mention, updated_at = :now, "
    "device_id = :dev WHERE id = :id AND tenant_id = :thex";

// The deleted_at IS NULL condition makes a second delete match no row, so the first deletion time
// is kept. updated_at is left alone.
constexpr std::string_view kSoftDelete =
    "UPDATE scribo_entity_facts SET deleted_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";

StoreError not_found(std::string_view id) { return StoreError::not_found(std::string(id)); }

// Has to name the same six fields that update_fact merges. A field merged there but absent here
// would be lost when it is the only one given, since the patch would count as empty and return
// before the write.
bool patch_is_empty(const EntityFactPatch& p) {
  return !is_given(p.attribute_key) && !is_given(p.value_text) && !is_given(p.value_ref_id) &&
         !is_given(p.narrative_time_id) && !is_given(p.is_transition) && !is_given(p.source_mention_id);
}

}  // namespace

Expected<EntityFact, AppError> entity_fact_from_row(const db::Row& row) { return kFactRow.read(row); }

// Only looks at the input and touches no table, so an entity_id that is present but unknown passes
// here and is left to the foreign key at the insert.
Expected<void, StoreError> check_fact_input(const EntityFactInput& input) {
  VX_CHECK(check_non_empty(input.entity_id, "entity_id must not be empty"));
  VX_CHECK(check_optional_max_len(input.attribute_key, kFactKeyMax, "attribute_key"));
  VX_CHECK(check_optional_max_len(input.value_text, kFactValueMax, "value_text"));
  // The presence test comes first because the key is dereferenced right after it. For an
  // attribute, a key of three spaces trims to nothing and is refused, while " age " passes. Other
  // kinds may come without a key.
  if (input.fact_kind == FactKind::Attribute &&
      (!input.attribute_key || trim_white_space(*input.attribute_key).empty())) {
    return std::unexpected(StoreError::invalid_input("fact_kind=attribute requires non-empty attribute_key"));
  }
  return {};
}

// Nothing is written until the checks, the id, the time and the device id are all in hand, so a
// failure in any of them leaves the table unchanged.
Expected<EntityFact, StoreError> create_fact(TenantScopedConn& conn, const EntityFactInput& input) {
  VX_CHECK(check_fact_input(input));
  EntityFact f;
  f.id = new_uuid_v7_hex();
  f.entity_id = input.entity_id;
  f.fact_kind = input.fact_kind;
  f.attribute_key = input.attribute_key;
  f.value_text = input.value_text;
  f.value_ref_id = input.value_ref_id;
  f.narrative_time_id = input.narrative_time_id;
  f.is_transition = input.is_transition;
  f.source_mention_id = input.source_mention_id;
  f.origin = input.origin;
  // One clock reading serves both fields and is bound as :now below, so the answered record
  // carries the same times as the row.
  f.created_at = f.updated_at = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  // The two enumerations are bound as text, the form in which kFactRow's enum columns read them
  // back. The device id goes into the row only; the answered record does not hold it.
  VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", f.id},
                                                       {":entity", f.entity_id},
                                                       {":kind", std::string(to_text(f.fact_kind))},
                                                       {":key", f.attribute_key},
                                                       {":value", f.value_text},
                                                       {":ref", f.value_ref_id},
                                                       {":time", f.narrative_time_id},
                                                       {":transition", f.is_transition},
                                                       {":mention", f.source_mention_id},
                                                       {":origin", std::string(to_text(f.origin))},
                                                       {":now", f.created_at},
                                                       {":dev", dev}})));
  return f;
}

Expected<std::optional<EntityFact>, StoreError> get_entity_fact(TenantScopedConn& conn, std::string_view id) {
  return from_app<StoreError>(conn.query_one(kSelectById, {{":id", id}}, entity_fact_from_row));
}

Expected<EntityFact, StoreError> update_fact(TenantScopedConn& conn, std::string_view id,
                                             const EntityFactPatch& patch) {
  VX_CHECK(check_non_empty(id, "empty id"));
  // Only a field that carries a new value is measured; one that is left out or cleared has no text
  // to check.
  if (patch.attribute_key.is_set()) VX_CHECK(check_max_len(patch.attribute_key.value, kFactKeyMax, "attribute_key"));
  if (patch.value_text.is_set()) VX_CHECK(check_max_len(patch.value_text.value, kFactValueMax, "value_text"));

  // This first read settles two cases before any write: an unknown id, and an empty patch that
  // needs the stored fact as its answer. Its values are not used for the merge.
  VX_TRY(auto current, get_entity_fact(conn, id));
  if (!current) return std::unexpected(not_found(id));
  // Returns ahead of the update, so an empty patch moves neither updated_at nor device_id.
  if (patch_is_empty(patch)) return std::move(*current);

  // Merged from the row read again inside the write scope, so that two patches of different
  // fields made at once both stay.
  return db::update_by_patch<EntityFact>(
      conn, kUpdate, id, [&] { return get_entity_fact(conn, id); },
      [&](EntityFact& f) {
        // Starts from the row just read, so a field the patch does not give keeps its stored
        // value. If one patch changes value_text and a later one is_transition, the second merge
        // already sees the first one's text.
        apply_patch(f.attribute_key, patch.attribute_key);
        apply_patch(f.value_text, patch.value_text);
        apply_patch(f.value_ref_id, patch.value_ref_id);
        apply_patch(f.narrative_time_id, patch.narrative_time_id);
        apply_patch(f.is_transition, patch.is_transition);
        apply_patch(f.source_mention_id, patch.source_mention_id);
      },
      [](const EntityFact& f) -> db::Params {
        // kUpdate sets all six columns each time, so all six are bound, with unpatched ones
        // written back as read. Leaving one out would leave its parameter without a value from
        // here. The statement's :id, :now and :dev are not in this list and have to come from
        // update_by_patch.
        return {{":key", f.attribute_key},      {":value", f.value_text},         {":ref", f.value_ref_id},
                {":time", f.narrative_time_id}, {":transition", f.is_transition}, {":mention", f.source_mention_id}};
      },
      [&] { return not_found(id); });
}

Expected<void, StoreError> delete_fact(TenantScopedConn& conn, std::string_view id) {
  return soft_delete_row(conn, kSoftDelete, id);
}

// Needs no narrative time, so a fact without one is listed here although no document list shows
// it. Facts created in the same millisecond come in no defined order.
Expected<std::vector<EntityFact>, StoreError> list_facts_by_entity(TenantScopedConn& conn, std::string_view entity_id,
                                                                   bool include_deleted) {
  VX_CHECK(check_non_empty(entity_id, "empty entity_id"));
  return from_app<StoreError>(
      conn.query_all(include_deleted ? kByEntityAll : kByEntityLive, {{":entity", entity_id}}, entity_fact_from_row));
}

// The entities table is not joined, so a live fact about a deleted entity is still listed;
// list_facts_for_checks is the one that drops it.
Expected<std::vector<EntityFact>, StoreError> list_facts_for_document(TenantScopedConn& conn,
                                                                      std::string_view document_id,
                                                                      bool include_deleted) {
  VX_CHECK(check_non_empty(document_id, "empty document_id"));
  return from_app<StoreError>(conn.query_all(include_deleted ? kByDocumentAll : kByDocumentLive,
                                             {{":doc", document_id}}, entity_fact_from_row));
}

// A null value_ref_id equals no entity id, so a fact without a reference is left out only when its
// own entity is deleted. For example, a presence of a live character at a deleted place is dropped
// here, yet list_facts_for_document still returns it.
Expected<std::vector<EntityFact>, StoreError> list_facts_for_checks(TenantScopedConn& conn,
                                                                    std::string_view document_id) {
  VX_CHECK(check_non_empty(document_id, "empty document_id"));
  return from_app<StoreError>(conn.query_all(kByDocumentChecked, {{":doc", document_id}}, entity_fact_from_row));
}

}  // namespace vx::scribo
