// Note, link, bridge, tag, alias and search commands, declared until their bodies exist.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;

// Adds one entry per note command to the command table, each giving a command's name and the
// typed, named parameters it takes. The entries go through one local lambda, so a line lists just
// what differs between commands, while kind, error type and tenant state are set in a single
// place. Changing that lambda changes all the entries at once.
VX_COMMANDS(pending_nuvra) {
  // Every command of the module is a task on the current tenant answering StoreError.
  auto stub = [&table](std::string_view name, auto... args) {
    // The pack expands before the tenant state, so that state comes last in each declaration; for
    // cmd_nuvra_list_all_tags, which passes no arguments, it is the sole parameter.
    table.stub<StoreError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_nuvra_list_notes", Opt<bool>{"filterDeleted"});
  stub("cmd_nuvra_create_note", Arg<Json>{"input"}, Opt<Str>{"requestId"});
  stub("cmd_nuvra_get_note", Arg<Str>{"id"});
  stub("cmd_nuvra_update_note", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_nuvra_delete_note", Arg<Str>{"id"});
  stub("cmd_nuvra_restore_note", Arg<Str>{"id"});
  stub("cmd_nuvra_list_backlinks", Arg<Str>{"noteId"});
  stub("cmd_nuvra_list_neighbors", Arg<Str>{"noteId"}, Opt<std::int64_t>{"maxDepth"});
  stub("cmd_nuvra_create_bridge", Arg<Json>{"input"});
  stub("cmd_nuvra_list_bridges_for_note", Arg<Str>{"noteId"});
  // An artefact is named by two strings, kind and reference, where a note needs a single id.
  stub("cmd_nuvra_list_bridges_for_artefact", Arg<Str>{"artefactKind"}, Arg<Str>{"artefactRef"});
  stub("cmd_nuvra_list_notes_linking_artefact", Arg<Str>{"artefactKind"}, Arg<Str>{"artefactRef"});
  stub("cmd_nuvra_delete_bridge", Arg<Str>{"id"});
  stub("cmd_nuvra_set_pinned", Arg<Str>{"id"}, Arg<bool>{"pinned"});
  stub("cmd_nuvra_add_tag", Arg<Str>{"noteId"}, Arg<Str>{"tag"});
  stub("cmd_nuvra_remove_tag", Arg<Str>{"noteId"}, Arg<Str>{"tag"});
  stub("cmd_nuvra_list_tags_for_note", Arg<Str>{"noteId"});
  stub("cmd_nuvra_list_all_tags");
  stub("cmd_nuvra_list_all_links");
  stub("cmd_nuvra_search_notes", Arg<Str>{"query"}, Opt<std::int64_t>{"limit"});
  stub("cmd_nuvra_list_all_note_tags");
  stub("cmd_nuvra_add_alias", Arg<Str>{"noteId"}, Arg<Str>{"alias"});
  stub("cmd_nuvra_remove_alias", Arg<Str>{"noteId"}, Arg<Str>{"alias"});
  stub("cmd_nuvra_list_aliases_for_note", Arg<Str>{"noteId"});
}

}  // namespace
}  // namespace vx
