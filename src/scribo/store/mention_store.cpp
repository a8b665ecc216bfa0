/*
 * Replaces a document's whole mention list in one write transaction, and lists mentions either
 * with their entity's details or with their document's title. A reindex checks the input first,
 * then takes the write lock, confirms the document, deletes the old rows, inserts one row for each
 * element whose entity exists, and commits. Deleted entities and documents are filtered when
 * listing, not when writing, so their mentions stay stored while hidden.
 */
#include "scribo/store/mention_store.hpp"

#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "scribo/bible/bible_checks.hpp"
#include "scribo/common/tenant_work.hpp"

namespace vx::scribo {
namespace {

// Soft-deleted rows are counted too, since deleted_at is not tested.
constexpr std::string_view kDocumentExists =
    "SELECT COUNT(*) FROM scribo_documents WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kDeleteAll = "DELETE FROM scribo_mentions WHERE document_id = :doc_id AND tenant_id = :thex";
// Also true for a soft-deleted entity: its mentions are written, stay out of kByDocument, and show
// up there once the entity is restored.
constexpr std::string_view kEntityExists = "SELECT COUNT(*) FROM scribo_entities WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kInsert =
    "INSERT INTO scribo_mentions (id, tenant_id, document_id, entity_id, position_from, position_to, text_snippet, "
    "created_at) VALUES (:id, :thex, :doc_id, :entity_id, :from, :to, :snippet, :now)";

// The mention's own columns come first, then what the join adds.
template <class T, class... More>
constexpr auto mention_shape(More... more) {
  // The pointers name members of Mention, so T has to derive from it.
  return db::row_shape<T>(db::col("id", &Mention::id), db::col("document_id", &Mention::document_id),
                          db::col("entity_id", &Mention::entity_id), db::col("position_from", &Mention::position_from),
                          db::col("position_to", &Mention::position_to),
                          db::col("text_snippet", &Mention::text_snippet), db::col("created_at", &Mention::created_at),
                          more...);
}

// These names carry their own alias, so the e here and the e in kByDocument have to change
// together. The same holds for d in the next shape and kByEntity. Both shapes must stay defined
// above the queries built from them.
const auto kWithEntityRow = mention_shape<MentionWithEntity>(
    db::col("e.name", &MentionWithEntity::entity_name), db::col("e.type", &MentionWithEntity::entity_type),
    db::col("e.color_id", &MentionWithEntity::entity_color_id));
const auto kWithDocumentRow =
    mention_shape<MentionWithDocument>(db::col("d.title", &MentionWithDocument::document_title));

const std::string kByDocument = fmt::format(
    "SELECT {} FROM scribo_mentions m JOIN scribo_entities e ON e.id = m.entity_id "
    "WHERE m.document_id = :doc_id AND m.tenant_id = :thex AND e.deleted_at IS NULL "
    "ORDER BY m.position_from ASC",
    kWithEntityRow.list("m"));

// Documents with the same updated_at are not kept apart: their mentions are then sorted together
// by position.
const std::string kByEntity = fmt::format(
    "SELECT {} FROM scribo_mentions m JOIN scribo_documents d ON d.id = m.document_id "
    "WHERE m.entity_id = :entity_id AND m.tenant_id = :thex AND d.deleted_at IS NULL "
    "ORDER BY d.updated_at DESC, m.position_from ASC",
    kWithDocumentRow.list("m"));

Expected<MentionWithDocument, AppError> with_document_from_row(const db::Row& row) {
  return kWithDocumentRow.read(row);
}

// Serves both existence queries, so each must take its key as :id and put the count in the first
// column.
Expected<std::int64_t, AppError> count(TenantScopedConn& conn, std::string_view sql, std::string_view id) {
  VX_TRY(std::optional<std::int64_t> n,
         conn.query_one(sql, {{":id", id}}, [](const db::Row& r) { return r.int64(0); }));
  return n.value_or(0);
}

}  // namespace

Expected<void, StoreError> check_mention_inputs(const std::vector<MentionInput>& mentions) {
  for (const auto& m : mentions) {
    // With from at least 0 and to at least from, to cannot be negative either, so it needs no test
    // of its own. 5 to 5 passes; 5 to 4 and -1 to 3 are refused.
    if (m.position_from < 0 || m.position_to < m.position_from) {
      return std::unexpected(StoreError::invalid_input("position_from/to invalid"));
    }
    if (m.text_snippet) {
      VX_CHECK(check_max_len(*m.text_snippet, kMentionSnippetMax, "snippet"));
    }
  }
  return {};
}

Expected<std::vector<Mention>, StoreError> reindex_mentions(TenantScopedConn& conn, std::string_view document_id,
                                                            const std::vector<MentionInput>& mentions) {
  VX_CHECK(check_non_empty(document_id, "empty document_id"));
  // Runs before the transaction begins, so a bad list is refused without taking the write lock.
  VX_CHECK(check_mention_inputs(mentions));
  const auto now = now_epoch_ms();

  // IMMEDIATE takes the write lock up front: a deferred transaction that reads first and writes
  // later fails at once under WAL when another writer commits in between. Leaving this scope
  // without commit() rolls everything back, so a failure anywhere keeps the old mentions.
  db::Transaction tx(conn.connection(), db::TxMode::Immediate);
  // The transaction may fail without giving an error, hence the fallback text.
  if (!tx) {
    return std::unexpected(from_app<StoreError>(tx.error().value_or(AppError::db("cannot begin transaction"))));
  }

  // Asked inside the transaction, so the document cannot disappear between this answer and the
  // inserts.
  VX_TRY(auto documents, from_app<StoreError>(count(conn, kDocumentExists, document_id)));
  if (documents == 0) return std::unexpected(StoreError::not_found(fmt::format("document {}", document_id)));
  // Has to come before the inserts, as it would remove the new rows as well. It also runs for an
  // empty list, which is how a document's mentions are cleared.
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteAll, {{":doc_id", document_id}})));

  // A document cites the same few entities many times; their existence cannot change inside the
  // transaction, so each is looked up once.
  std::unordered_map<std::string, bool> known;
  std::vector<Mention> written;
  // An upper bound: skipped elements leave the answer shorter than the input.
  written.reserve(mentions.size());
  for (const auto& in : mentions) {
    // try_emplace adds the false entry only for an id not met before, and fresh tells which case
    // it was. A list citing A, A, B makes two lookups; an unknown id is remembered as false and
    // not asked again.
    auto [it, fresh] = known.try_emplace(in.entity_id, false);
    if (fresh) {
      VX_TRY(auto n, from_app<StoreError>(count(conn, kEntityExists, in.entity_id)));
      it->second = n > 0;
    }
    if (!it->second) continue;
    Mention m;
    m.id = new_uuid_v7_hex();
    m.document_id = std::string(document_id);
    m.entity_id = in.entity_id;
    m.position_from = in.position_from;
    m.position_to = in.position_to;
    m.text_snippet = in.text_snippet;
    m.created_at = now;
    // A failed insert returns from here without commit, which undoes the delete and the earlier
    // inserts too.
    VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", m.id},
                                                         {":doc_id", m.document_id},
                                                         {":entity_id", m.entity_id},
                                                         {":from", m.position_from},
                                                         {":to", m.position_to},
                                                         {":snippet", m.text_snippet},
                                                         {":now", m.created_at}})));
    written.push_back(std::move(m));
  }
  // Checked before answering, so the caller gets the rows only once they are stored.
  VX_CHECK(from_app<StoreError>(tx.commit()));
  return written;
}

// An unknown document gives an empty list, not NotFound.
Expected<std::vector<MentionWithEntity>, StoreError> list_mentions_by_document(TenantScopedConn& conn,
                                                                               std::string_view document_id) {
  VX_CHECK(check_non_empty(document_id, "empty document_id"));
  return from_app<StoreError>(conn.query_all(kByDocument, {{":doc_id", document_id}}, kWithEntityRow));
}

Expected<std::vector<MentionWithDocument>, StoreError> list_mentions_by_entity(TenantScopedConn& conn,
                                                                               std::string_view entity_id) {
  VX_CHECK(check_non_empty(entity_id, "empty entity_id"));
  return from_app<StoreError>(conn.query_all(kByEntity, {{":entity_id", entity_id}}, with_document_from_row));
}

}  // namespace vx::scribo
