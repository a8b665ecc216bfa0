// The document commands: create (with replay of a repeated request id), get, update, delete,
// restore, the two lists and the search.
#include <memory>
#include <optional>
#include <string>

#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/records.hpp"
#include "scribo/store/document_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;

// Makes the handler of both list commands, which differ just in the captured listing. The lambda
// outlives this call, so it holds the listing by value. A filter left out counts as false.
auto list_cmd(DocumentListing listing) {
  return [listing](std::optional<bool> filter_deleted, Holder holder) {
    return with_tenant_conn(holder, [listing, deleted = filter_deleted.value_or(false)](TenantScopedConn& conn) {
      return list_documents(conn, deleted, listing);
    });
  };
}

}  // namespace

// The two lists need a wrapper for their default and so pass the tenant state themselves; the
// tenant_task lines hand over the store function directly. The quoted argument names are what
// callers send, so renaming one breaks them.
VX_COMMANDS(scribo_documents) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_list_documents", list_cmd(DocumentListing::Full), Opt<bool>{"filterDeleted"},
                         tenant);
  table.task<StoreError>("cmd_scribo_list_document_heads", list_cmd(DocumentListing::Heads), Opt<bool>{"filterDeleted"},
                         tenant);
  tenant_task(table, "cmd_scribo_get_document", get_document, Arg<std::string>{"id"});
  tenant_task(table, "cmd_scribo_update_document", update_document, Arg<std::string>{"id"},
              Arg<DocumentPatch>{"patch"});
  tenant_task(table, "cmd_scribo_delete_document", delete_document, Arg<std::string>{"id"});
  tenant_task(table, "cmd_scribo_restore_document", restore_document, Arg<std::string>{"id"});
  tenant_task(table, "cmd_scribo_search_documents", search_documents, Arg<std::string>{"query"});
  // Creation has its own helper because it is the command that replays a repeated request id.
  tenant_create_task(table, "cmd_scribo_create_document", create_document, Arg<DocumentInput>{"input"});
}

}  // namespace vx::scribo
