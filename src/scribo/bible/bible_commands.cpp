// The story-bible commands over the time line and the facts, and the coherence report.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "scribo/bible/coherence.hpp"
#include "scribo/common/tenant_work.hpp"
#include "scribo/records.hpp"
#include "scribo/store/fact_store.hpp"
#include "scribo/store/narrative_time_store.hpp"

namespace vx::scribo {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;

// ---- narrative times -----------------------------------------------------------------------

Expected<NarrativeTime, StoreError> create_time_cmd(NarrativeTimeInput input, Holder holder) {
  // All the handlers here share this shape: arguments arrive by value, move into the callback that
  // with_tenant_conn is given with the holder, and the store function's result or error is
  // returned as it is. The callback is not mutable, so the store function sees `input` as const.
  return with_tenant_conn(
      holder, [input = std::move(input)](TenantScopedConn& conn) { return create_narrative_time(conn, input); });
}

Expected<std::vector<NarrativeTime>, StoreError> list_times_cmd(std::string document_id,
                                                                std::optional<bool> include_deleted, Holder holder) {
  // The optional flag is settled here into a plain bool: absent and false both leave deleted times
  // out, and only an explicit true asks for them.
  return with_tenant_conn(
      holder, [document_id = std::move(document_id), deleted = include_deleted.value_or(false)](
                  TenantScopedConn& conn) { return list_narrative_times_for_document(conn, document_id, deleted); });
}

Expected<NarrativeTime, StoreError> update_time_cmd(std::string id, NarrativeTimePatch patch, Holder holder) {
  // The id travels apart from the patch, so the row to change is chosen by the command's own
  // argument.
  return with_tenant_conn(holder, [id = std::move(id), patch = std::move(patch)](TenantScopedConn& conn) {
    return update_narrative_time(conn, id, patch);
  });
}

Expected<void, StoreError> delete_time_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder,
                          [id = std::move(id)](TenantScopedConn& conn) { return delete_narrative_time(conn, id); });
}

// ---- facts -----------------------------------------------------------------------------------

Expected<EntityFact, StoreError> create_fact_cmd(EntityFactInput input, Holder holder) {
  return with_tenant_conn(holder,
                          [input = std::move(input)](TenantScopedConn& conn) { return create_fact(conn, input); });
}

Expected<std::vector<EntityFact>, StoreError> facts_by_entity_cmd(std::string entity_id,
                                                                  std::optional<bool> include_deleted, Holder holder) {
  // No document id is passed on, so nothing at this level narrows the list to one document, unlike
  // facts_by_document_cmd.
  return with_tenant_conn(
      holder, [entity_id = std::move(entity_id), deleted = include_deleted.value_or(false)](TenantScopedConn& conn) {
        return list_facts_by_entity(conn, entity_id, deleted);
      });
}

Expected<std::vector<EntityFact>, StoreError> facts_by_document_cmd(std::string document_id,
                                                                    std::optional<bool> include_deleted,
                                                                    Holder holder) {
  return with_tenant_conn(holder,
                          [document_id = std::move(document_id), deleted = include_deleted.value_or(false)](
                              TenantScopedConn& conn) { return list_facts_for_document(conn, document_id, deleted); });
}

Expected<EntityFact, StoreError> update_fact_cmd(std::string id, EntityFactPatch patch, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id), patch = std::move(patch)](TenantScopedConn& conn) {
    return update_fact(conn, id, patch);
  });
}

Expected<void, StoreError> delete_fact_cmd(std::string id, Holder holder) {
  return with_tenant_conn(holder, [id = std::move(id)](TenantScopedConn& conn) { return delete_fact(conn, id); });
}

// ---- coherence -------------------------------------------------------------------------------

// Two reads without a transaction: a fact whose time is missing from the first read (the line
// changed in between) simply takes no part.
Expected<std::vector<ContradictionFinding>, StoreError> detect_cmd(std::string document_id, Holder holder) {
  // The callback's return type is spelled out because its body returns two different types, an
  // error from VX_TRY and a plain vector at the end, which deduction would reject.
  return with_tenant_conn(holder,
                          [document_id = std::move(document_id)](
                              TenantScopedConn& conn) -> Expected<std::vector<ContradictionFinding>, StoreError> {
                            // The false leaves deleted times out. A fact still dated on one then
                            // finds no entry in the detector's index and is skipped.
                            VX_TRY(auto times, list_narrative_times_for_document(conn, document_id, false));
                            // A failure of either read ends the callback with that error, so a
                            // report is never built from one list alone.
                            VX_TRY(auto facts, list_facts_for_checks(conn, document_id));
                            // The detector keeps pointers and string views into both lists while
                            // it runs, so they must stay alive and unchanged until it returns. For
                            // example, two ordinary attribute facts of one entity and key, "blue"
                            // at story order 1 and "green" at 2, give one finding; if the second
                            // is a transition, they give none.
                            return detect_contradictions(times, facts);
                          });
}

}  // namespace

// Binds each command name to its handler. The descriptors after the handler stand in the order of
// its parameters, with the tenant holder last, so a parameter added or moved in a handler must be
// added or moved here too.
VX_COMMANDS(scribo_bible) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  table.task<StoreError>("cmd_scribo_create_narrative_time", create_time_cmd, Arg<NarrativeTimeInput>{"input"}, tenant);
  // Opt matches the handler's std::optional<bool>, so a call may omit includeDeleted and then gets
  // the default chosen in list_times_cmd.
  table.task<StoreError>("cmd_scribo_list_narrative_times", list_times_cmd, Arg<std::string>{"documentId"},
                         Opt<bool>{"includeDeleted"}, tenant);
  table.task<StoreError>("cmd_scribo_update_narrative_time", update_time_cmd, Arg<std::string>{"id"},
                         Arg<NarrativeTimePatch>{"patch"}, tenant);
  table.task<StoreError>("cmd_scribo_delete_narrative_time", delete_time_cmd, Arg<std::string>{"id"}, tenant);

  table.task<StoreError>("cmd_scribo_create_fact", create_fact_cmd, Arg<EntityFactInput>{"input"}, tenant);
  table.task<StoreError>("cmd_scribo_list_facts_by_entity", facts_by_entity_cmd, Arg<std::string>{"entityId"},
                         Opt<bool>{"includeDeleted"}, tenant);
  table.task<StoreError>("cmd_scribo_list_facts_by_document", facts_by_document_cmd, Arg<std::string>{"documentId"},
                         Opt<bool>{"includeDeleted"}, tenant);
  table.task<StoreError>("cmd_scribo_update_fact", update_fact_cmd, Arg<std::string>{"id"},
                         Arg<EntityFactPatch>{"patch"}, tenant);
  table.task<StoreError>("cmd_scribo_delete_fact", delete_fact_cmd, Arg<std::string>{"id"}, tenant);

  // It offers no includeDeleted, as detect_cmd itself fixes the check to live times.
  table.task<StoreError>("cmd_scribo_detect_contradictions", detect_cmd, Arg<std::string>{"documentId"}, tenant);
}

}  // namespace vx::scribo
