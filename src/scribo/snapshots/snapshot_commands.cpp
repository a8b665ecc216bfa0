// The version commands of a document.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/records.hpp"
#include "scribo/store/snapshot_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;

// The input names a document and carries no content, so what gets versioned is read through the
// connection and not taken from the caller.
Expected<DocumentSnapshot, StoreError> create_cmd(DocumentSnapshotInput input, Holder holder) {
  return with_tenant_conn(holder,
                          [input = std::move(input)](TenantScopedConn& conn) { return create_snapshot(conn, input); });
}

// Answers full snapshots with their contents; the summaries command is the light alternative when
// counts are enough.
Expected<std::vector<DocumentSnapshot>, StoreError> list_cmd(std::string document_id, Holder holder) {
  return with_tenant_conn(holder, [document_id = std::move(document_id)](TenantScopedConn& conn) {
    return list_snapshots(conn, document_id);
  });
}

// Needs just the snapshot id, as the snapshot knows its document. The answer is the document, so
// the caller can show it without another read.
Expected<Document, StoreError> restore_cmd(std::string snapshot_id, Holder holder) {
  return with_tenant_conn(holder, [snapshot_id = std::move(snapshot_id)](TenantScopedConn& conn) {
    return restore_snapshot(conn, snapshot_id);
  });
}

// The restore command above brings back a document from a snapshot; it does not undo this
// deletion.
Expected<void, StoreError> delete_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id)](TenantScopedConn& conn) { return delete_snapshot(conn, id); });
}

// An absent label is passed on as empty and not refused here, so renaming without a label is a
// valid call.
Expected<void, StoreError> rename_cmd(std::string id, std::optional<std::string> label, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id), label = std::move(label)](TenantScopedConn& conn) {
    return rename_snapshot(conn, id, label);
  });
}

// There is no empty success, unlike the entity get: the answer is either a snapshot or an error.
Expected<DocumentSnapshot, StoreError> get_cmd(std::string snapshot_id, Holder holder) {
  return with_tenant_conn(holder, [snapshot_id = std::move(snapshot_id)](TenantScopedConn& conn) {
    return get_snapshot(conn, snapshot_id);
  });
}

// Takes no document id; one call covers the documents reached through the tenant connection.
Expected<std::vector<DocumentSnapshotSummary>, StoreError> summaries_cmd(Holder holder) {
  return with_tenant_conn(holder, [](TenantScopedConn& conn) { return snapshot_summaries(conn); });
}

}  // namespace

// The key differs between commands: restore and get expect snapshotId, delete and rename expect
// id. Unifying them would break existing callers.
VX_COMMANDS(scribo_snapshots) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_create_snapshot", create_cmd, Arg<DocumentSnapshotInput>{"input"}, tenant);
  table.task<StoreError>("cmd_scribo_list_snapshots", list_cmd, Arg<std::string>{"documentId"}, tenant);
  table.task<StoreError>("cmd_scribo_restore_snapshot", restore_cmd, Arg<std::string>{"snapshotId"}, tenant);
  table.task<StoreError>("cmd_scribo_delete_snapshot", delete_cmd, Arg<std::string>{"id"}, tenant);
  table.task<StoreError>("cmd_scribo_rename_snapshot", rename_cmd, Arg<std::string>{"id"}, Opt<std::string>{"label"},
                         tenant);
  table.task<StoreError>("cmd_scribo_get_snapshot", get_cmd, Arg<std::string>{"snapshotId"}, tenant);
  table.task<StoreError>("cmd_scribo_snapshot_summaries", summaries_cmd, tenant);
}

}  // namespace vx::scribo
