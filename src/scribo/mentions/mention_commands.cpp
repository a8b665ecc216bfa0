// The mention commands: reindex a document, list by document, list by entity.
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/records.hpp"
#include "scribo/store/mention_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;

// Takes the document id once for the whole list, since a MentionInput does not carry one. Both
// arguments move into the closure, and the answer is plain mentions without entity names or
// document titles.
Expected<std::vector<Mention>, StoreError> reindex_cmd(std::string document_id, std::vector<MentionInput> mentions,
                                                       Holder holder) {
  return with_tenant_conn(
      holder, [document_id = std::move(document_id), mentions = std::move(mentions)](TenantScopedConn& conn) {
        return reindex_mentions(conn, document_id, mentions);
      });
}

// Each row carries the entity's name, type text and colour, which saves the caller a lookup per
// mention.
Expected<std::vector<MentionWithEntity>, StoreError> by_document_cmd(std::string document_id, Holder holder) {
  return with_tenant_conn(holder, [document_id = std::move(document_id)](TenantScopedConn& conn) {
    return list_mentions_by_document(conn, document_id);
  });
}

// The opposite direction: the entity is given, so the rows add the document title instead.
Expected<std::vector<MentionWithDocument>, StoreError> by_entity_cmd(std::string entity_id, Holder holder) {
  return with_tenant_conn(holder, [entity_id = std::move(entity_id)](TenantScopedConn& conn) {
    return list_mentions_by_entity(conn, entity_id);
  });
}

}  // namespace

// Both list handlers take a single string, so the argument types would not reveal an exchange of
// the two; keep documentId and entityId with their own handler.
VX_COMMANDS(scribo_mentions) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_list_mentions_by_document", by_document_cmd, Arg<std::string>{"documentId"},
                         tenant);
  table.task<StoreError>("cmd_scribo_list_mentions_by_entity", by_entity_cmd, Arg<std::string>{"entityId"}, tenant);
  table.task<StoreError>("cmd_scribo_reindex_mentions", reindex_cmd, Arg<std::string>{"documentId"},
                         Arg<std::vector<MentionInput>>{"mentions"}, tenant);
}

}  // namespace vx::scribo
