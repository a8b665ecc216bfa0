// Slide-deck, deck-version and overlay commands, declared until their bodies exist.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;

// Declares the deck, snapshot and overlay commands in the command table, by name and parameter
// list. The local lambda supplies what they share, so a new command needs one line with its own
// parameters, and one that needs another error type or kind has to bypass the lambda.
VX_COMMANDS(pending_slidra) {
  // Every command of the module is a task on the current tenant answering StoreError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<StoreError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_slidra_load_settings", Arg<Str>{"documentId"});
  stub("cmd_slidra_save_settings", Arg<Json>{"input"});
  stub("cmd_slidra_list_slide_overlays", Arg<Str>{"documentId"});
  stub("cmd_slidra_upsert_slide_overlay", Arg<Json>{"input"});
  // An overlay is addressed by document and slide index together, while decks and snapshots go by
  // one id.
  stub("cmd_slidra_delete_slide_overlay", Arg<Str>{"documentId"}, Arg<std::int64_t>{"slideIndex"});
  stub("cmd_slidra_list_decks");
  stub("cmd_slidra_get_deck", Arg<Str>{"id"});
  stub("cmd_slidra_update_deck", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_slidra_delete_deck", Arg<Str>{"id"});
  stub("cmd_slidra_create_deck_snapshot", Arg<Json>{"input"});
  stub("cmd_slidra_auto_deck_snapshot", Arg<Str>{"deckId"});
  stub("cmd_slidra_list_deck_snapshots", Arg<Str>{"deckId"});
  // The key is snapshotId here but id in the rename and delete entries.
  stub("cmd_slidra_restore_deck_snapshot", Arg<Str>{"snapshotId"});
  stub("cmd_slidra_rename_deck_snapshot", Arg<Str>{"id"}, Opt<Str>{"label"});
  stub("cmd_slidra_delete_deck_snapshot", Arg<Str>{"id"});
  stub("cmd_slidra_deck_snapshot_summaries");
  stub("cmd_slidra_create_deck", Arg<Json>{"input"}, Opt<Str>{"requestId"});
}

}  // namespace
}  // namespace vx
