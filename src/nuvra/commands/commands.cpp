// The IPC commands of the notes module. Each body asks for the current tenant first (no session:
// SessionRequired, whatever the arguments hold), then does all its work on the blocking pool with
// one pooled connection, taken before any argument is checked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/try.hpp"
#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/call.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/attachments.hpp"
#include "nuvra/store/bridges.hpp"
#include "nuvra/store/daily.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/rename.hpp"
#include "nuvra/store/search.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/store/vault_export.hpp"
#include "nuvra/store/vault_import.hpp"
#include "platform/storage_state.hpp"

namespace vx::nuvra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Storage = std::shared_ptr<StorageState>;
using App = std::shared_ptr<AppHandle>;
using Str = std::string;

// The event a long import or export sends as it goes: {"phase", "done", "total"}.
constexpr std::string_view kTransferProgressEvent = "nuvra:transfer:progress";

// Without an app handle the result is an empty function, so the receiver has to test it before
// calling.
OnProgress progress_to(const App& app) {
  if (!app) return {};
  // The callback holds its own share of the app handle, so the handle lives as long as the
  // transfer can report. A failed emit is ignored, because a lost progress event must not stop an
  // import or export.
  return [app](std::string_view phase, std::size_t done, std::size_t total) {
    const vx::TransferProgress p{std::string(phase), static_cast<std::int64_t>(done), static_cast<std::int64_t>(total)};
    (void)app->emit(kTransferProgressEvent, encode_record(p));
  };
}

// Goes into the replay lookup next to the tenant and the request id, so it should stay equal to
// the name the command is registered under below.
constexpr std::string_view kCreateNote = "cmd_nuvra_create_note";
constexpr std::int64_t kDefaultNeighborDepth = 2;

// Written out instead of going through tenant_task because the replay slot needs the tenant's hex
// id and the request id, which create_note does not take. The context is fetched here, before the
// blocking work, so the note goes to the tenant that was current when the call came in.
Result<Note> create_note_command(const NoteInput& input, const std::optional<Str>& request_id, const Holder& holder) {
  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<StoreError>);
  // Everything is captured by value, so the work on the pool does not depend on references held by
  // the caller.
  return run_blocking<StoreError>([ctx = std::move(*ctx), input, request_id]() -> Result<Note> {
    // The replay slot's lock is held for the whole create: a repeat with the same request id
    // waits, then answers the first note.
    return run_idempotent_create<Note, StoreError>(ctx.tenant_hex(), kCreateNote, request_id, [&]() -> Result<Note> {
      // The connection is taken inside the create body, so a repeat answered from the replay slot
      // does not use one.
      VX_TRY_AS(auto conn, ctx.conn(), from_app<StoreError>);
      return create_note(conn, input);
    });
  });
}

}  // namespace

// Most entries hand a store function to tenant_task, which supplies the connection; the listed
// arguments must follow the order of that function's remaining parameters. The quoted names are
// the keys the front end sends, so renaming one breaks its callers. Arg is for a value that must
// be given, Opt passes a missing one on as an empty optional, and OptOr puts the stated default in
// its place.
VX_COMMANDS(nuvra) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- notes ----
  tenant_task(table, "cmd_nuvra_list_notes", list_notes, OptOr<bool>{"filterDeleted", false});
  // A missing limit reaches list_note_heads as -1 and not as an empty optional.
  tenant_task(table, "cmd_nuvra_list_note_heads", list_note_heads, OptOr<bool>{"filterDeleted", false},
              OptOr<std::int64_t>{"limit", -1}, OptOr<std::int64_t>{"offset", 0});
  // Registered through table.task, as the body needs the tenant holder itself and not a ready
  // connection.
  table.task<StoreError>("cmd_nuvra_create_note", create_note_command, Arg<NoteInput>{"input"}, Opt<Str>{"requestId"},
                         tenant);
  tenant_task(table, "cmd_nuvra_get_note", get_note, Arg<Str>{"id"});
  tenant_task(table, "cmd_nuvra_update_note", update_note, Arg<Str>{"id"}, Arg<NotePatch>{"patch"});
  tenant_task(table, "cmd_nuvra_delete_note", delete_note, Arg<Str>{"id"});
  tenant_task(table, "cmd_nuvra_restore_note", restore_note, Arg<Str>{"id"});
  tenant_task(table, "cmd_nuvra_set_pinned", set_pinned, Arg<Str>{"id"}, Arg<bool>{"pinned"});
  tenant_task(table, "cmd_nuvra_list_notes_without_text", list_notes_without_text);
  // Both contents are plain strings, so swapping them would still compile and store each text in
  // the other's place.
  tenant_task(table, "cmd_nuvra_set_note_text", set_note_text, Arg<Str>{"id"}, Arg<Str>{"contentMd"},
              Arg<Str>{"contentText"});

  // ---- the note of a day, templates ----
  tenant_task(table, "cmd_nuvra_open_daily_note", open_daily_note, Arg<DailyNoteInput>{"input"});
  // Four strings in a row: the compiler cannot catch a wrong order here either.
  tenant_task(table, "cmd_nuvra_create_from_template", create_from_template, Arg<Str>{"templateId"}, Arg<Str>{"title"},
              Arg<Str>{"date"}, Arg<Str>{"time"});
  tenant_task(table, "cmd_nuvra_list_templates", list_templates, Arg<Str>{"folder"});

  // ---- links ----
  tenant_task(table, "cmd_nuvra_list_backlinks", list_backlinks, Arg<Str>{"noteId"});
  // Without maxDepth the walk is given a depth of 2.
  tenant_task(table, "cmd_nuvra_list_neighbors", list_neighbors, Arg<Str>{"noteId"},
              OptOr<std::int64_t>{"maxDepth", kDefaultNeighborDepth});
  tenant_task(table, "cmd_nuvra_list_all_links", list_all_links);
  tenant_task(table, "cmd_nuvra_resolve_link", resolve_link_from, Arg<Str>{"sourceId"}, Arg<Str>{"target"});

  // ---- bridges ----
  tenant_task(table, "cmd_nuvra_create_bridge", create_bridge, Arg<BridgeInput>{"input"});
  tenant_task(table, "cmd_nuvra_delete_bridge", delete_bridge, Arg<Str>{"id"});
  tenant_task(table, "cmd_nuvra_list_bridges_for_note", list_bridges_for_note, Arg<Str>{"noteId"});
  // The kind comes before the reference here and in the next command; both are strings, so the
  // order has to be kept by hand.
  tenant_task(table, "cmd_nuvra_list_bridges_for_artefact", list_bridges_for_artefact, Arg<Str>{"artefactKind"},
              Arg<Str>{"artefactRef"});
  tenant_task(table, "cmd_nuvra_list_notes_linking_artefact", list_notes_linking_artefact, Arg<Str>{"artefactKind"},
              Arg<Str>{"artefactRef"});

  // ---- tags ----
  tenant_task(table, "cmd_nuvra_add_tag", add_tag, Arg<Str>{"noteId"}, Arg<Str>{"tag"});
  tenant_task(table, "cmd_nuvra_remove_tag", remove_tag, Arg<Str>{"noteId"}, Arg<Str>{"tag"});
  tenant_task(table, "cmd_nuvra_list_tags_for_note", list_tags_for_note, Arg<Str>{"noteId"});
  tenant_task(table, "cmd_nuvra_list_all_tags", list_all_tags);
  tenant_task(table, "cmd_nuvra_list_all_note_tags", list_all_note_tags);

  // ---- aliases ----
  tenant_task(table, "cmd_nuvra_add_alias", add_alias, Arg<Str>{"noteId"}, Arg<Str>{"alias"});
  tenant_task(table, "cmd_nuvra_remove_alias", remove_alias, Arg<Str>{"noteId"}, Arg<Str>{"alias"});
  tenant_task(table, "cmd_nuvra_list_aliases_for_note", list_aliases_for_note, Arg<Str>{"noteId"});

  // ---- folders of Markdown notes, attachments, renames ----
  const State<StorageState> storage{"storage"};
  // Import and export need the storage state and the app handle besides the connection, which is
  // why they are written out as lambdas.
  table.task<StoreError>(
      "cmd_nuvra_import_folder",
      [](Str path, Holder h, Storage st, App app) {
        // The closure holds a share of the storage state, which keeps *st valid while the folder
        // is read on the pool. The progress callback is made here, while the app handle is at
        // hand.
        return with_tenant_conn(h, [path, st, progress = progress_to(app)](TenantScopedConn& c) {
          return import_folder(c, path, *st, TransferLimits{}, progress);
        });
      },
      Arg<Str>{"path"}, tenant, storage, AppHandleParam{});
  table.task<StoreError>(
      "cmd_nuvra_export_folder",
      [](Str path, std::optional<Str> layout, Holder h, Storage st, App app) {
        return with_tenant_conn(
            h, [path, layout, st, progress = progress_to(app)](TenantScopedConn& c) -> Result<NoteExportReport> {
              // A missing layout counts as "flat". The name is read inside the body, after the
              // tenant and the connection, and a name that is refused returns before export_folder
              // starts.
              VX_TRY(ExportLayout how, export_layout_of(layout.value_or("flat")));
              return export_folder(c, path, how, *st, progress);
            });
      },
      Arg<Str>{"path"}, Opt<Str>{"layout"}, tenant, storage, AppHandleParam{});
  tenant_task(table, "cmd_nuvra_count_title_links", count_title_links, Arg<Str>{"id"});
  // rewriteLinks has no default, so a caller must state whether the links in other notes are to be
  // changed.
  tenant_task(table, "cmd_nuvra_rename_note", rename_note, Arg<Str>{"id"}, Arg<Str>{"title"},
              Arg<bool>{"rewriteLinks"});
  tenant_task(table, "cmd_nuvra_list_attachments", list_attachments, Arg<Str>{"noteId"});
  tenant_task(table, "cmd_nuvra_get_attachment", get_attachment, Arg<Str>{"noteId"}, Arg<Str>{"name"});

  // ---- search ----
  table.task<StoreError>(
      "cmd_nuvra_search_notes",
      [](Str query, std::optional<std::int64_t> limit, Holder h) {
        // Just a missing limit gets the default. A zero or negative one goes to search_notes as it
        // was sent.
        return with_tenant_conn(h, [query, limit = limit.value_or(kDefaultSearchLimit)](TenantScopedConn& c) {
          return search_notes(c, query, limit);
        });
      },
      Arg<Str>{"query"}, Opt<std::int64_t>{"limit"}, tenant);
}

}  // namespace vx::nuvra
