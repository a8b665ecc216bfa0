// The document commands: create (with replay of a repeated request id), get, update, delete,
// restore, the two lists and the search.
#include <memory>
#include <optional>
#include <string>

#include "db/tenant.hpp"
#include "db/errors.hpp"
#include "scribo/records.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/documents/document_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
constexpr std::string_view kCreateCommand = "cmd_scribo_create_document";

std::expected<Document, StoreError> create_cmd(DocumentInput input, std::optional<std::string> request_id,
                                               Holder holder) {
  return with_tenant_conn(holder, [input = std::move(input), request_id = std::move(request_id)](
                                      TenantScopedConn& conn) {
    return run_idempotent_create<Document, StoreError>(kCreateCommand, request_id,
                                                       [&] { return create_document(conn, input); });
  });
}

std::expected<std::optional<Document>, StoreError> get_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id)](TenantScopedConn& conn) { return get_document(conn, id); });
}

std::expected<Document, StoreError> update_cmd(std::string id, DocumentPatch patch, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id), patch = std::move(patch)](TenantScopedConn& conn) {
    return update_document(conn, id, patch);
  });
}

std::expected<void, StoreError> delete_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder,
                          [id = std::move(id)](TenantScopedConn& conn) { return delete_document(conn, id); });
}

std::expected<Document, StoreError> restore_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder,
                          [id = std::move(id)](TenantScopedConn& conn) { return restore_document(conn, id); });
}

auto list_cmd(DocumentListing listing) {
  return [listing](std::optional<bool> filter_deleted, Holder holder) {
    return with_tenant_conn(holder, [listing, deleted = filter_deleted.value_or(false)](TenantScopedConn& conn) {
      return list_documents(conn, deleted, listing);
    });
  };
}

std::expected<std::vector<Document>, StoreError> search_cmd(std::string query, Holder holder) {
  return with_tenant_conn(holder,
                          [query = std::move(query)](TenantScopedConn& conn) { return search_documents(conn, query); });
}

}  // namespace

VX_COMMANDS(scribo_documents) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_list_documents", list_cmd(DocumentListing::Full), Opt<bool>{"filterDeleted"},
                         tenant);
  table.task<StoreError>("cmd_scribo_list_document_heads", list_cmd(DocumentListing::Heads),
                         Opt<bool>{"filterDeleted"}, tenant);
  table.task<StoreError>("cmd_scribo_get_document", get_cmd, Arg<std::string>{"id"}, tenant);
  table.task<StoreError>("cmd_scribo_update_document", update_cmd, Arg<std::string>{"id"},
                         Arg<DocumentPatch>{"patch"}, tenant);
  table.task<StoreError>("cmd_scribo_delete_document", delete_cmd, Arg<std::string>{"id"}, tenant);
  table.task<StoreError>("cmd_scribo_restore_document", restore_cmd, Arg<std::string>{"id"}, tenant);
  table.task<StoreError>("cmd_scribo_search_documents", search_cmd, Arg<std::string>{"query"}, tenant);
  table.task<StoreError>("cmd_scribo_create_document", create_cmd, Arg<DocumentInput>{"input"},
                         Opt<std::string>{"requestId"}, tenant);
}

}  // namespace vx::scribo
