/*
 * Keeps the narrative times of a document: points with a label, a place in the story order and a
 * narrative order. One row shape feeds both the SELECT lists and the row mapping. Creating trims
 * and checks the text, then inserts a record built in memory and answers it. Updating first
 * separates the empty patch, which only reads, from a real one, which is checked and then merged
 * and written by update_by_patch. Deleting only marks the row.
 */
#include "scribo/store/narrative_time_store.hpp"

#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/patch.hpp"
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

// Must stay defined above the SELECT strings, which are built from it at start-up. kInsert and
// kUpdate list their columns by hand, so a new column has to be added there as well.
const auto kTimeRow = db::row_shape<NarrativeTime>(
    db::col("id", &NarrativeTime::id), db::col("document_id", &NarrativeTime::document_id),
    db::col("label", &NarrativeTime::label), db::col("story_order", &NarrativeTime::story_order),
    db::col("narrative_order", &NarrativeTime::narrative_order), db::col("description", &NarrativeTime::description),
    db::col("created_at", &NarrativeTime::created_at), db::col("updated_at", &NarrativeTime::updated_at),
    db::col("deleted_at", &NarrativeTime::deleted_at));

std::string times_where(std::string_view rest) {
  return fmt::format("SELECT {} FROM scribo_narrative_time {}", kTimeRow.list(), rest);
}

// Finds deleted times too, so an update can reach them.
const std::string kSelectById = times_where("WHERE id = :id AND tenant_id = :thex");
// Times sharing a story_order are listed oldest first, so equal values are allowed and still give
// a steady order unless created_at is equal too.
const std::string kListLive = times_where(
    "WHERE tenant_id = :thex AND document_id = :doc AND deleted_at IS NULL ORDER BY story_order ASC, created_at ASC");
const std::string kListAll =
    times_where("WHERE tenant_id = :thex AND document_id = :doc ORDER BY story_order ASC, created_at ASC");

constexpr std::string_view kInsert =
    "INSERT INTO scribo_narrative_time (id, tenant_id, document_id, label, story_order, narrative_order, "
    "description, created_at, updated_at, deleted_at, device_id) "
    "VALUES (:id, :thex, :doc, :label, :so, :no, :desc, :now, :now, NULL, :dev)";

// document_id is not among the columns set, so a time stays with the document it was created for.
// Without a condition on deleted_at, a deleted time can be changed and stays deleted.
constexpr std::string_view kUpdate =
    "UPDATE scribo_narrative_time SET label = :label, story_order = :so, narrative_order = :no, "
    "description = :desc, updated_at = :now, device_id = :dev WHERE id = :id AND tenant_id = :thex";

// Matches live rows only, so deleting again does not move the first deletion time.
constexpr std::string_view kSoftDelete =
    "UPDATE scribo_narrative_time SET deleted_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";

StoreError not_found(std::string_view id) { return StoreError::not_found(std::string(id)); }

}  // namespace

Expected<NarrativeTime, AppError> narrative_time_from_row(const db::Row& row) { return kTimeRow.read(row); }

Expected<NarrativeTime, StoreError> create_narrative_time(TenantScopedConn& conn, const NarrativeTimeInput& input) {
  // The trimmed text is what gets stored, not input.label. This check comes first, so a bad label
  // is reported ahead of an empty document_id.
  VX_TRY(std::string label, checked_trimmed(input.label, kNarrativeLabelMax, "label"));
  VX_CHECK(check_non_empty(input.document_id, "document_id must not be empty"));
  VX_CHECK(check_optional_max_len(input.description, kNarrativeDescriptionMax, "description"));

  NarrativeTime t;
  t.id = new_uuid_v7_hex();
  t.document_id = input.document_id;
  t.label = std::move(label);
  t.story_order = input.story_order;
  t.narrative_order = input.narrative_order;
  t.description = input.description;
  // The same reading is bound as :now for both columns, so the answer and the row agree.
  t.created_at = t.updated_at = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", t.id},
                                                       {":doc", t.document_id},
                                                       {":label", t.label},
                                                       {":so", t.story_order},
                                                       {":no", t.narrative_order},
                                                       {":desc", t.description},
                                                       {":now", t.created_at},
                                                       {":dev", dev}})));
  return t;
}

// A document with no times and an unknown one look the same here: both give an empty list.
Expected<std::vector<NarrativeTime>, StoreError> list_narrative_times_for_document(TenantScopedConn& conn,
                                                                                   std::string_view document_id,
                                                                                   bool include_deleted) {
  VX_CHECK(check_non_empty(document_id, "empty document_id"));
  return from_app<StoreError>(
      conn.query_all(include_deleted ? kListAll : kListLive, {{":doc", document_id}}, narrative_time_from_row));
}

Expected<std::optional<NarrativeTime>, StoreError> get_narrative_time(TenantScopedConn& conn, std::string_view id) {
  return from_app<StoreError>(conn.query_one(kSelectById, {{":id", id}}, narrative_time_from_row));
}

Expected<NarrativeTime, StoreError> update_narrative_time(TenantScopedConn& conn, std::string_view id,
                                                          const NarrativeTimePatch& patch) {
  VX_CHECK(check_non_empty(id, "empty id"));
  // Has to cover the same four fields as the merge below; one missing here would be ignored when
  // given alone.
  const bool empty = !is_given(patch.label) && !is_given(patch.story_order) && !is_given(patch.narrative_order) &&
                     !is_given(patch.description);
  if (empty) {
    // The read is needed only for this case. A patch that gives something skips it and learns of
    // an unknown id from the update itself, after its fields have been checked.
    VX_TRY(auto stored, get_narrative_time(conn, id));
    if (!stored) return std::unexpected(not_found(id));
    return std::move(*stored);
  }
  // Holds the trimmed label apart from the constant patch. It stays empty when no label is given,
  // and the merge then keeps the stored one.
  std::optional<std::string> label;
  if (patch.label) {
    VX_TRY(label, checked_trimmed(*patch.label, kNarrativeLabelMax, "label"));
  }
  if (patch.description.is_set()) {
    VX_CHECK(check_max_len(patch.description.value, kNarrativeDescriptionMax, "description"));
  }
  return db::update_by_patch<NarrativeTime>(
      conn, kUpdate, id, [&] { return get_narrative_time(conn, id); },
      [&](NarrativeTime& t) {
        // Takes the local label, since patch.label may still have its surrounding spaces.
        apply_patch(t.label, label);
        apply_patch(t.story_order, patch.story_order);
        apply_patch(t.narrative_order, patch.narrative_order);
        apply_patch(t.description, patch.description);
      },
      [](const NarrativeTime& t) -> db::Params {
        // kUpdate sets all four columns, so unpatched ones are bound with the values just read.
        // :id, :now and :dev are left to update_by_patch.
        return {{":label", t.label}, {":so", t.story_order}, {":no", t.narrative_order}, {":desc", t.description}};
      },
      [&] { return not_found(id); });
}

// Facts placed on the time are not touched, but list_facts_for_document leaves them out unless
// deleted rows are asked for, and list_facts_for_checks drops them too.
Expected<void, StoreError> delete_narrative_time(TenantScopedConn& conn, std::string_view id) {
  return soft_delete_row(conn, kSoftDelete, id);
}

}  // namespace vx::scribo
