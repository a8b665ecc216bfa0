// The IPC commands of the slide decks. Each body asks for the current tenant first (no session:
// SessionRequired, whatever the arguments hold), then does all its work on the blocking pool with
// one pooled connection, taken before any argument is checked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"
#include "slidra/records.hpp"
#include "slidra/store/deck_store.hpp"
#include "slidra/store/overlay_store.hpp"
#include "slidra/store/snapshot_store.hpp"

namespace vx::slidra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

}  // namespace

// Each entry ties a command name to a store function. tenant_task takes the function directly,
// while table.task is given a lambda that opens the tenant's connection itself. The argument
// descriptors follow the order of the handler's parameters, so both have to be changed together.
VX_COMMANDS(slidra) {
  // Fills the last parameter, Holder h, of the handlers written out below; it is not an argument
  // sent by the caller.
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- decks ----
  tenant_create_task(table, "cmd_slidra_create_deck", create_deck, Arg<DeckInput>{"input"});
  tenant_task(table, "cmd_slidra_get_deck", get_deck, Arg<Str>{"id"});
  tenant_task(table, "cmd_slidra_list_decks", list_decks);
  table.task<StoreError>(
      "cmd_slidra_update_deck",
      [](Str id, DeckPatch patch, Holder h) {
        // The arguments are moved into the closure because the work runs later on the pool, when
        // the handler's own parameters are gone. `mutable` is needed so that the patch can be
        // moved on into update_deck.
        return with_tenant_conn(h, [id = std::move(id), patch = std::move(patch)](TenantScopedConn& c) mutable {
          return update_deck(c, id, std::move(patch));
        });
      },
      Arg<Str>{"id"}, Arg<DeckPatch>{"patch"}, tenant);
  tenant_task(table, "cmd_slidra_delete_deck", delete_deck, Arg<Str>{"id"});

  // ---- versions ----
  table.task<StoreError>(
      "cmd_slidra_create_deck_snapshot",
      [](DeckSnapshotInput input, Holder h) {
        // The closure owns the input and passes it on without moving it, so it needs no `mutable`,
        // unlike the deck update.
        return with_tenant_conn(
            h, [input = std::move(input)](TenantScopedConn& c) { return create_deck_snapshot(c, input); });
      },
      Arg<DeckSnapshotInput>{"input"}, tenant);
  table.task<StoreError>(
      "cmd_slidra_auto_deck_snapshot",
      [](Str deck_id, Holder h) {
        // Argument names are camelCase, as in "deckId", while the fields inside a record such as
        // DeckSnapshotInput are snake_case, as in deck_id. Mixing the two breaks the callers.
        return with_tenant_conn(
            h, [deck_id = std::move(deck_id)](TenantScopedConn& c) { return auto_deck_snapshot(c, deck_id); });
      },
      Arg<Str>{"deckId"}, tenant);
  table.task<StoreError>(
      "cmd_slidra_list_deck_snapshots",
      [](Str deck_id, Holder h) {
        return with_tenant_conn(
            h, [deck_id = std::move(deck_id)](TenantScopedConn& c) { return list_deck_snapshots(c, deck_id); });
      },
      Arg<Str>{"deckId"}, tenant);
  // The version's id is called "snapshotId" here but "id" in the rename and delete commands.
  tenant_task(table, "cmd_slidra_restore_deck_snapshot", restore_deck_snapshot, Arg<Str>{"snapshotId"});
  // The label is an Opt, so a rename may come without one.
  tenant_task(table, "cmd_slidra_rename_deck_snapshot", rename_deck_snapshot, Arg<Str>{"id"}, Opt<Str>{"label"});
  tenant_task(table, "cmd_slidra_delete_deck_snapshot", delete_deck_snapshot, Arg<Str>{"id"});
  tenant_task(table, "cmd_slidra_deck_snapshot_summaries", deck_snapshot_summaries);

  // ---- slide overlays and overlay settings ----
  table.task<StoreError>(
      "cmd_slidra_upsert_slide_overlay",
      [](SlideOverlayInput input, Holder h) {
        return with_tenant_conn(
            h, [input = std::move(input)](TenantScopedConn& c) { return upsert_slide_overlay(c, input); });
      },
      Arg<SlideOverlayInput>{"input"}, tenant);
  tenant_task(table, "cmd_slidra_list_slide_overlays", list_slide_overlays, Arg<Str>{"documentId"});
  // An overlay is addressed by document and slide index, not by the id stored in its record.
  tenant_task(table, "cmd_slidra_delete_slide_overlay", delete_slide_overlay, Arg<Str>{"documentId"},
              Arg<std::int64_t>{"slideIndex"});
  table.task<StoreError>(
      "cmd_slidra_save_settings",
      [](OverlaySettingsInput input, Holder h) {
        // Whether a master is set travels inside the input record as an optional master_id, not as
        // a separate argument.
        return with_tenant_conn(
            h, [input = std::move(input)](TenantScopedConn& c) { return save_overlay_settings(c, input); });
      },
      Arg<OverlaySettingsInput>{"input"}, tenant);
  tenant_task(table, "cmd_slidra_load_settings", load_overlay_settings, Arg<Str>{"documentId"});
}

}  // namespace vx::slidra
