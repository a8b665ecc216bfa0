// Document, snapshot, profile and story-bible commands, declared until their bodies exist. Records
// and enumerations are taken as raw JSON here; their decoders come with the module.

#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;

VX_COMMANDS(pending_scribo) {
  // Every command of the module is a task on the current tenant answering StoreError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<StoreError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_scribo_list_documents", Opt<bool>{"filterDeleted"});
  stub("cmd_scribo_list_document_heads", Opt<bool>{"filterDeleted"});
  stub("cmd_scribo_get_document", Arg<Str>{"id"});
  stub("cmd_scribo_update_document", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_scribo_delete_document", Arg<Str>{"id"});
  stub("cmd_scribo_restore_document", Arg<Str>{"id"});
  stub("cmd_scribo_search_documents", Arg<Str>{"query"});
  stub("cmd_scribo_create_snapshot", Arg<Json>{"input"});
  stub("cmd_scribo_list_snapshots", Arg<Str>{"documentId"});
  stub("cmd_scribo_restore_snapshot", Arg<Str>{"snapshotId"});
  stub("cmd_scribo_delete_snapshot", Arg<Str>{"id"});
  stub("cmd_scribo_rename_snapshot", Arg<Str>{"id"}, Opt<Str>{"label"});
  stub("cmd_scribo_get_snapshot", Arg<Str>{"snapshotId"});
  stub("cmd_scribo_snapshot_summaries");
  stub("cmd_scribo_list_active_profiles", Arg<Str>{"documentId"});
  stub("cmd_scribo_set_active_profiles", Arg<Str>{"documentId"}, Arg<Json>{"profiles"});
  stub("cmd_scribo_create_document", Arg<Json>{"input"}, Opt<Str>{"requestId"});

  stub("cmd_scribo_list_entities", Opt<Str>{"filterDocId"}, Opt<Str>{"filterType"}, Opt<bool>{"includeDeleted"});
  stub("cmd_scribo_create_entity", Arg<Json>{"input"});
  stub("cmd_scribo_get_entity", Arg<Str>{"id"});
  stub("cmd_scribo_update_entity", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_scribo_delete_entity", Arg<Str>{"id"});
  stub("cmd_scribo_restore_entity", Arg<Str>{"id"});
  stub("cmd_scribo_list_mentions_by_document", Arg<Str>{"documentId"});
  stub("cmd_scribo_list_mentions_by_entity", Arg<Str>{"entityId"});
  stub("cmd_scribo_reindex_mentions", Arg<Str>{"documentId"}, Arg<Json>{"mentions"});
  stub("cmd_scribo_create_narrative_time", Arg<Json>{"input"});
  stub("cmd_scribo_list_narrative_times", Arg<Str>{"documentId"}, Opt<bool>{"includeDeleted"});
  stub("cmd_scribo_update_narrative_time", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_scribo_delete_narrative_time", Arg<Str>{"id"});
  stub("cmd_scribo_create_fact", Arg<Json>{"input"});
  stub("cmd_scribo_list_facts_by_entity", Arg<Str>{"entityId"}, Opt<bool>{"includeDeleted"});
  stub("cmd_scribo_list_facts_by_document", Arg<Str>{"documentId"}, Opt<bool>{"includeDeleted"});
  stub("cmd_scribo_update_fact", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_scribo_delete_fact", Arg<Str>{"id"});
  stub("cmd_scribo_detect_contradictions", Arg<Str>{"documentId"});
}

}  // namespace
}  // namespace vx
