// The entity commands: list, create, get, update, delete, restore.
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/records.hpp"
#include "scribo/store/entity_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;

// Lists entities under up to three optional filters. The early session check makes a call without
// a session fail for that reason even when its type name is wrong too.
Expected<std::vector<Entity>, StoreError> list_cmd(std::optional<std::string> filter_doc_id,
                                                   std::optional<std::string> filter_type,
                                                   std::optional<bool> include_deleted, Holder holder) {
  // The session comes first, then the type name, and only then the database.
  VX_CHECK_AS(holder->current(), from_app<StoreError>);
  EntityFilter filter;
  filter.document_id = std::move(filter_doc_id);
  filter.include_deleted = include_deleted.value_or(false);
  // An empty filter.type already means that no type was asked for. An unknown name therefore has
  // to stop here: passed on as empty, it would look like a request without a type filter.
  if (filter_type) {
    filter.type = entity_type_from_str(*filter_type);
    if (!filter.type) return std::unexpected(StoreError::invalid_input(fmt::format("unknown type '{}'", *filter_type)));
  }
  // The filter moves into the closure, so nothing after this line may read it.
  return with_tenant_conn(holder,
                          [filter = std::move(filter)](TenantScopedConn& conn) { return list_entities(conn, filter); });
}

Expected<Entity, StoreError> create_cmd(EntityInput input, Holder holder) {
  return with_tenant_conn(holder,
                          [input = std::move(input)](TenantScopedConn& conn) { return create_entity(conn, input); });
}

// The optional allows a successful answer without an entity, which callers must tell apart from a
// StoreError.
Expected<std::optional<Entity>, StoreError> get_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id)](TenantScopedConn& conn) { return get_entity(conn, id); });
}

// The patch goes to the store whole, so what was left out of it is still known there.
Expected<Entity, StoreError> update_cmd(std::string id, EntityPatch patch, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id), patch = std::move(patch)](TenantScopedConn& conn) {
    return update_entity(conn, id, patch);
  });
}

// Success carries no value, whereas restoring answers the entity.
Expected<void, StoreError> delete_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id)](TenantScopedConn& conn) { return delete_entity(conn, id); });
}

Expected<Entity, StoreError> restore_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id)](TenantScopedConn& conn) { return restore_entity(conn, id); });
}

}  // namespace

// Descriptors stand in the order of the handler's parameters, with the holder last. The first two
// of the list command are both optional strings: swapped, they would still compile and send the
// document id to the type check.
VX_COMMANDS(scribo_entities) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_list_entities", list_cmd, Opt<std::string>{"filterDocId"},
                         Opt<std::string>{"filterType"}, Opt<bool>{"includeDeleted"}, tenant);
  table.task<StoreError>("cmd_scribo_create_entity", create_cmd, Arg<EntityInput>{"input"}, tenant);
  table.task<StoreError>("cmd_scribo_get_entity", get_cmd, Arg<std::string>{"id"}, tenant);
  table.task<StoreError>("cmd_scribo_update_entity", update_cmd, Arg<std::string>{"id"}, Arg<EntityPatch>{"patch"},
                         tenant);
  table.task<StoreError>("cmd_scribo_delete_entity", delete_cmd, Arg<std::string>{"id"}, tenant);
  table.task<StoreError>("cmd_scribo_restore_entity", restore_cmd, Arg<std::string>{"id"}, tenant);
}

}  // namespace vx::scribo
