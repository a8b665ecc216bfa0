/*
 * Keeps the set of writing profiles switched on for a document. Reading checks the tenant and the
 * deleted mark inside the query itself. Replacing the set checks the live document first, then
 * works out the difference with the stored rows, touches only those that differ and reads the
 * result back, all in one write scope. The calls pass no :thex, so the tenant comes from the
 * scoped connection.
 */
#include "scribo/store/profile_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/write_scope.hpp"
#include "scribo/common/tenant_work.hpp"

namespace vx::scribo {
namespace {

constexpr std::string_view kList =
    "SELECT p.profile_id FROM scribo_document_profiles p "
    "JOIN scribo_documents d ON d.id = p.document_id AND d.tenant_id = :thex "
    "WHERE p.document_id = :doc_id AND d.deleted_at IS NULL ORDER BY p.activated_at ASC";

constexpr std::string_view kLiveDocument =
    "SELECT 1 FROM scribo_documents WHERE id = :doc_id AND tenant_id = :thex AND deleted_at IS NULL";

// No tenant condition here or in kAdd: both may run only after kLiveDocument has matched in the
// same write scope.
constexpr std::string_view kRemove =
    "DELETE FROM scribo_document_profiles WHERE document_id = :doc_id AND profile_id = :pid";

constexpr std::string_view kAdd =
    "INSERT INTO scribo_document_profiles (document_id, profile_id, activated_at) VALUES (:doc_id, :pid, :at)";

bool contains(const std::vector<DocumentProfile>& v, DocumentProfile p) {
  return std::find(v.begin(), v.end(), p) != v.end();
}

}  // namespace

Expected<std::vector<DocumentProfile>, StoreError> list_active_profiles(TenantScopedConn& conn,
                                                                        std::string_view document_id) {
  VX_TRY(auto ids, from_app<StoreError>(conn.query_all(kList, {{":doc_id", document_id}},
                                                       [](const db::Row& r) { return r.try_text(0); })));
  std::vector<DocumentProfile> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto p = enum_from_text<DocumentProfile>(id);
    // One unknown id fails the whole list. set_active_profiles reads this list before it writes,
    // so such a row also stops it from changing the set.
    if (!p) return std::unexpected(StoreError::invalid_input(fmt::format("profil SCRIBO inconnu : {}", id)));
    out.push_back(*p);
  }
  return out;
}

Expected<std::vector<DocumentProfile>, StoreError> set_active_profiles(TenantScopedConn& conn,
                                                                       std::string_view document_id,
                                                                       const std::vector<DocumentProfile>& requested) {
  // Read, compare and write in one writer's transaction: two identical calls at once would
  // otherwise both see a profile missing and both insert it.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(auto live, from_app<StoreError>(conn.query_one(kLiveDocument, {{":doc_id", document_id}},
                                                        [](const db::Row&) { return true; })));
  if (!live) {
    return std::unexpected(StoreError::not_found(fmt::format("scribo_document {} inexistant ou suppr.", document_id)));
  }
  std::vector<DocumentProfile> wanted;
  for (auto p : requested) {
    if (!contains(wanted, p)) wanted.push_back(p);
  }
  // With A and B stored and B, C, C requested, wanted is B, C: A is deleted, B is left alone with
  // its activation time, C is inserted once. An empty request deletes all the rows.
  VX_TRY(auto current, list_active_profiles(conn, document_id));
  auto at = now_epoch_ms();
  for (auto p : current) {
    if (contains(wanted, p)) continue;
    VX_CHECK(from_app<StoreError>(conn.execute(kRemove, {{":doc_id", document_id}, {":pid", to_text(p)}})));
  }
  for (auto p : wanted) {
    if (contains(current, p)) continue;
    VX_CHECK(from_app<StoreError>(conn.execute(kAdd, {{":doc_id", document_id}, {":pid", to_text(p)}, {":at", at}})));
  }
  // Read before the commit, so the answer is the set this call wrote and a failed read leaves
  // nothing committed.
  VX_TRY(auto listed, list_active_profiles(conn, document_id));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return listed;
}

}  // namespace vx::scribo
