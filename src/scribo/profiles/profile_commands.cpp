// The writing-profile commands of a document.
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/records.hpp"
#include "scribo/store/profile_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;

// The id moves into the closure, which then owns the text the store call reads.
Expected<std::vector<DocumentProfile>, StoreError> list_cmd(std::string document_id, Holder holder) {
  return with_tenant_conn(holder, [document_id = std::move(document_id)](TenantScopedConn& conn) {
    return list_active_profiles(conn, document_id);
  });
}

// Hands the whole list to the store, an empty one included, without checking it here. The profiles
// arrive as enumeration values, so no id text is compared at this point, and the answer is the
// list that the store returns.
Expected<std::vector<DocumentProfile>, StoreError> set_cmd(std::string document_id,
                                                           std::vector<DocumentProfile> profiles, Holder holder) {
  return with_tenant_conn(
      holder, [document_id = std::move(document_id), profiles = std::move(profiles)](TenantScopedConn& conn) {
        return set_active_profiles(conn, document_id, profiles);
      });
}

}  // namespace

// Argument names are part of the contract with callers. Descriptors follow the parameter order of
// the handlers, the tenant state coming last.
VX_COMMANDS(scribo_profiles) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_list_active_profiles", list_cmd, Arg<std::string>{"documentId"}, tenant);
  table.task<StoreError>("cmd_scribo_set_active_profiles", set_cmd, Arg<std::string>{"documentId"},
                         Arg<std::vector<DocumentProfile>>{"profiles"}, tenant);
}

}  // namespace vx::scribo
