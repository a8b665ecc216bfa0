/*
 * Runs the SQL behind documents: each operation checks its input first, then reads or writes
 * scribo_documents and turns failures into StoreError. The row shapes supply both the column list
 * of a SELECT and the reading of its rows, so the two stay in step. An update reads the stored
 * record, merges the patch into it and writes the whole set of editable columns back. Delete and
 * restore only flip deleted_at under a guard, and the lists and the search filter on that column.
 */
#include "scribo/store/document_store.hpp"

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
#include "db/write_scope.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/documents/document_checks.hpp"

namespace vx::scribo {
namespace {

// The order here is the order of the selected columns, and rows are read against it. A new column
// needs an entry here, and also in kUpdate and the merge if it can be edited.
const auto kDocumentRow = db::row_shape<Document>(
    db::col("id", &Document::id), db::col("title", &Document::title), db::col("content_json", &Document::content_json),
    db::col("content_text", &Document::content_text), db::col("color_id", &Document::color_id),
    db::col("created_at", &Document::created_at), db::col("updated_at", &Document::updated_at),
    db::col("deleted_at", &Document::deleted_at), db::col("page_properties", &Document::page_properties),
    db::col("color_hex", &Document::color_hex));

// A document without its content (left empty), for the lists that only name it.
const auto kHeadRow = db::row_shape<Document>(
    db::col("id", &Document::id), db::col("title", &Document::title), db::col("content_text", &Document::content_text),
    db::col("color_id", &Document::color_id), db::col("created_at", &Document::created_at),
    db::col("updated_at", &Document::updated_at), db::col("deleted_at", &Document::deleted_at),
    db::col("page_properties", &Document::page_properties), db::col("color_hex", &Document::color_hex));

// Built from the shape when the program starts, as are the list and search texts below, so the
// shapes must stay defined above them.
const std::string kSelectById =
    fmt::format("SELECT {} FROM scribo_documents WHERE id = :id AND tenant_id = :thex", kDocumentRow.list());

// :now fills both timestamps, so a new document starts with created_at equal to updated_at.
constexpr std::string_view kInsert =
    "INSERT INTO scribo_documents (id, tenant_id, title, content_json, content_text, color_id, color_hex, "
    "created_at, updated_at, deleted_at, device_id) "
    "VALUES (:id, :thex, :title, :content_json, :content_text, NULL, NULL, :now, :now, NULL, :dev)";

// There is no condition on deleted_at, so a deleted document can be edited and stays deleted.
// Every editable column is set, which is why the bound values must come from a complete merged
// record and not from the patch alone.
constexpr std::string_view kUpdate =
    "UPDATE scribo_documents SET title = :title, content_json = :content_json, content_text = :content_text, "
    "color_id = :color_id, color_hex = :color_hex, page_properties = :page_properties, updated_at = :now, "
    "device_id = :dev WHERE id = :id AND tenant_id = :thex";

// The guard on deleted_at makes a second delete match no row, so the first deletion time is kept.
// updated_at moves too.
constexpr std::string_view kSoftDelete =
    "UPDATE scribo_documents SET deleted_at = :now, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";

// updated_at is left as the delete set it. A document edited at 100, deleted at 500 and restored
// at 900 comes back with updated_at 500, and the live list sorts it by that.
constexpr std::string_view kRestore =
    "UPDATE scribo_documents SET deleted_at = NULL, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NOT NULL";

// Shared by the full and the heads list, so both give the same documents in the same order.
constexpr std::string_view kLive = "WHERE tenant_id = :thex AND deleted_at IS NULL ORDER BY updated_at DESC";
constexpr std::string_view kDeleted = "WHERE tenant_id = :thex AND deleted_at IS NOT NULL ORDER BY deleted_at DESC";
const std::string kListLive = fmt::format("SELECT {} FROM scribo_documents {}", kDocumentRow.list(), kLive);
const std::string kListDeleted = fmt::format("SELECT {} FROM scribo_documents {}", kDocumentRow.list(), kDeleted);
const std::string kHeadsLive = fmt::format("SELECT {} FROM scribo_documents {}", kHeadRow.list(), kLive);
const std::string kHeadsDeleted = fmt::format("SELECT {} FROM scribo_documents {}", kHeadRow.list(), kDeleted);

// The parentheses keep the OR inside the tenant and live conditions; without them a match on the
// text alone would pass whatever its tenant. The limit repeats the number in kDocumentSearchLimit,
// so the two have to change together.
const std::string kSearch = fmt::format(
    "SELECT {} FROM scribo_documents WHERE tenant_id = :thex AND deleted_at IS NULL "
    "AND (lower(title) LIKE lower(:p) OR lower(coalesce(content_text, '')) LIKE lower(:p)) "
    "ORDER BY updated_at DESC LIMIT 20",
    kDocumentRow.list());

StoreError not_found(std::string_view id) { return StoreError::not_found(std::string(id)); }

// For statements that select kDocumentRow's columns only. Heads have one column fewer and are read
// with kHeadRow instead.
Expected<std::vector<Document>, StoreError> run_list(TenantScopedConn& conn, std::string_view sql, db::Params params) {
  return from_app<StoreError>(conn.query_all(sql, params, document_from_row));
}

// Has to name every field that update_document merges. A field missing here would be ignored when
// patched alone, since the update would return the stored record without writing.
bool patch_is_empty(const DocumentPatch& p) {
  return !is_given(p.title) && !is_given(p.content_json) && !is_given(p.content_text) && !is_given(p.color_id) &&
         !is_given(p.color_hex) && !is_given(p.page_properties);
}

}  // namespace

Expected<Document, AppError> document_from_row(const db::Row& row) { return kDocumentRow.read(row); }

// Finds deleted documents too, and update_document depends on that: its merge starts from this
// read, so a filter on deleted_at would turn edits of deleted documents into NotFound.
Expected<std::optional<Document>, StoreError> get_document(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_non_empty(id, "empty id"));
  return from_app<StoreError>(conn.query_one(kSelectById, {{":id", id}}, document_from_row));
}

Expected<Document, StoreError> create_document(TenantScopedConn& conn, const DocumentInput& input) {
  // The checked title is what gets stored and returned, not the raw input.
  VX_TRY(std::string title, checked_title(input.title, kMaxTitleBytes));
  VX_CHECK(check_content_json_size(input.content_json.size()));
  if (input.content_text) VX_CHECK(check_content_text_size(input.content_text->size()));

  Document d;
  d.id = new_uuid_v7_hex();
  d.title = std::move(title);
  d.content_json = input.content_json;
  d.content_text = input.content_text;
  // One clock reading serves both fields and :now, so the returned record agrees with the row
  // without reading it back.
  d.created_at = d.updated_at = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", d.id},
                                                       {":title", d.title},
                                                       {":content_json", d.content_json},
                                                       {":content_text", d.content_text},
                                                       {":now", d.created_at},
                                                       {":dev", dev}})));
  return d;
}

Expected<Document, StoreError> update_document(TenantScopedConn& conn, std::string_view id,
                                               const DocumentPatch& patch) {
  VX_CHECK(check_non_empty(id, "empty id"));
  // Stays empty when the patch has no title, and the merge then keeps the stored one.
  std::optional<std::string> title;
  if (patch.title) {
    VX_TRY(title, checked_title(*patch.title, kMaxTitleBytes));
  }
  if (patch_is_empty(patch)) {
    VX_TRY(auto stored, get_document(conn, id));
    if (!stored) return std::unexpected(not_found(id));
    return std::move(*stored);
  }
  if (patch.content_json) VX_CHECK(check_content_json_size(patch.content_json->size()));
  // Only a field that is set has a value to measure; the colour checks below follow the same rule.
  if (patch.content_text.is_set()) VX_CHECK(check_content_text_size(patch.content_text.value.size()));
  if (patch.color_id.is_set()) VX_CHECK(check_color_id(patch.color_id.value));
  if (patch.color_hex.is_set()) VX_CHECK(check_color_hex(patch.color_hex.value));

  // The callbacks read the record, merge the patch, list the values to bind and name the error for
  // an unknown id. With stored title "A" and text "x", a patch giving only title "B" binds "B" and
  // "x", so the text is rewritten unchanged.
  return db::update_by_patch<Document>(
      conn, kUpdate, id, [&] { return get_document(conn, id); },
      [&](Document& d) {
        apply_patch(d.title, title);
        apply_patch(d.content_json, patch.content_json);
        apply_patch(d.content_text, patch.content_text);
        apply_patch(d.color_id, patch.color_id);
        apply_patch(d.color_hex, patch.color_hex);
        apply_patch(d.page_properties, patch.page_properties);
      },
      [](const Document& d) -> db::Params {
        // Each column kUpdate sets from the record needs its parameter here.
        return {{":title", d.title},       {":content_json", d.content_json}, {":content_text", d.content_text},
                {":color_id", d.color_id}, {":color_hex", d.color_hex},       {":page_properties", d.page_properties}};
      },
      [&] { return not_found(id); });
}

Expected<void, StoreError> delete_document(TenantScopedConn& conn, std::string_view id) {
  return soft_delete_row(conn, kSoftDelete, id);
}

Expected<Document, StoreError> restore_document(TenantScopedConn& conn, std::string_view id) {
  return restore_row(conn, kRestore, id, get_document, "restored doc vanished");
}

Expected<std::vector<Document>, StoreError> list_documents(TenantScopedConn& conn, bool deleted,
                                                           DocumentListing listing) {
  if (listing == DocumentListing::Heads) {
    return from_app<StoreError>(conn.query_all(deleted ? kHeadsDeleted : kHeadsLive, {}, kHeadRow));
  }
  return run_list(conn, deleted ? kListDeleted : kListLive, {});
}

Expected<std::vector<Document>, StoreError> search_documents(TenantScopedConn& conn, std::string_view query) {
  auto q = trim_white_space(query);
  // Without this exit the pattern would be "%%", which matches any title, and a blank query would
  // return the latest documents.
  if (q.empty()) return std::vector<Document>{};
  std::string pattern;
  pattern.reserve(q.size() + 2);
  // The query "  plan " becomes "%plan%". A query a_b becomes "%a_b%", which also finds "axb".
  pattern.push_back('%');
  pattern.append(q);
  pattern.push_back('%');
  return run_list(conn, kSearch, {{":p", pattern}});
}

}  // namespace vx::scribo
