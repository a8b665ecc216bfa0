// Entity, mention, narrative-time, fact and coherence commands, declared until their bodies exist.
// Records and enumerations are taken as raw JSON here; their decoders come with the module.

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
