// The IPC commands of the file manager. Commands on the index ask for the current tenant first,
// then work on the blocking pool with one pooled connection; the listings of disks and cloud
// folders need a session but no database.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/tenant.hpp"
#include "filra/colors.hpp"
#include "filra/content_index.hpp"
#include "filra/disks.hpp"
#include "filra/errors.hpp"
#include "filra/fileops.hpp"
#include "filra/flat_view.hpp"
#include "filra/frame.hpp"
#include "filra/paths.hpp"
#include "filra/pdf_extract.hpp"
#include "filra/pdf_unlock.hpp"
#include "filra/records.hpp"
#include "filra/roots.hpp"
#include "filra/scan.hpp"
#include "filra/search.hpp"
#include "filra/store/settings.hpp"
#include "filra/transfer.hpp"
#include "filra/trash_view.hpp"
#include "filra/watch.hpp"
#include "filra/write_chosen.hpp"
#include "ipc/registry.hpp"
#include "platform/paths.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using Strs = std::vector<std::string>;
using Storage = std::shared_ptr<StorageState>;

// The disk roots of the index: the mount points the disk listing shows.
std::vector<std::string> mount_points() { return shown_mount_points(default_disk_sources()); }

// What the file operations need of the machine: the disk roots, and the places they never touch.
struct FileOpsContext {
  std::vector<std::string> roots = mount_points();
  FileOps ops;
  explicit FileOpsContext(const Storage& storage) {
    ops.places = protected_places(*storage);
    ops.disk_roots = roots;
  }
};

template <class F>
auto file_operation(const Holder& h, const Storage& storage, F op) {
  return with_tenant(h, [storage, op](TenantScopedConn& c) {
    FileOpsContext ctx(storage);
    return op(c, ctx.ops);
  });
}

using Indexer = std::shared_ptr<ContentIndexer>;

// Work on the blocking pool for the current tenant, given its context rather than a connection
// (the work takes connections as it needs them).
template <class F>
auto with_context(const Holder& holder, F work) -> std::invoke_result_t<F&, const TenantContext&> {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(from_app<FilraError>(ctx.error()));
  return run_blocking<FilraError>([ctx = std::move(*ctx), work = std::move(work)]() mutable { return work(ctx); });
}

Result<ScanResult> scan_folder_command(const Str& path, const Holder& holder, const Storage& storage,
                                       const Indexer& indexer) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(from_app<FilraError>(ctx.error()));
  return run_blocking<FilraError>([ctx = std::move(*ctx), path, storage, indexer]() -> Result<ScanResult> {
    // The folder is read before a connection is taken; the transaction covers the recording only.
    const ProtectedPlaces places = protected_places(*storage);
    VX_CHECK(check_listed_names(path));
    VX_TRY(ScanResult listing, list_folder(path, &places));
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(from_app<FilraError>(conn.error()));
    VX_TRY(ExcludedPatterns patterns, read_excluded_patterns(*conn));
    VX_CHECK(record_listing(*conn, listing, Exclusions(patterns), mount_points()));
    // The words inside its files are read afterwards, in the background.
    if (indexer && !Exclusions(patterns).excludes_path(listing.canonical_path)) {
      indexer->folder_scanned(ctx, listing.canonical_path);
    }
    return listing;
  });
}

using Jobs = std::shared_ptr<TransferJobs>;
using App = std::shared_ptr<AppHandle>;

// A folder an operation put something in, recorded again as a scan records it; its text is read
// afterwards.
Result<void> record_again(const TenantContext& ctx, TenantScopedConn& conn, const std::string& folder,
                          const ProtectedPlaces& places, const Indexer& indexer) {
  auto listing = list_folder(folder, &places);
  if (!listing) return {};  // gone or refused since: its rows follow at its next scan
  VX_TRY(ExcludedPatterns patterns, read_excluded_patterns(conn));
  const Exclusions exclusions(patterns);
  VX_CHECK(record_listing(conn, *listing, exclusions, mount_points()));
  if (indexer && !exclusions.excludes_path(listing->canonical_path)) {
    indexer->folder_scanned(ctx, listing->canonical_path);
  }
  return {};
}

// A restore from the trash: the item back in its folder, the folder recorded again.
template <class F>
Result<std::string> restore_command(const Holder& holder, const Storage& storage, const Indexer& indexer, F restore) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(from_app<FilraError>(ctx.error()));
  return run_blocking<FilraError>([=, ctx = std::move(*ctx)]() -> Result<std::string> {
    const ProtectedPlaces places = protected_places(*storage);
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(from_app<FilraError>(conn.error()));
    VX_TRY(std::string back, restore(*conn, places));
    const std::string folder = parent_part(back).empty() ? std::string("/") : parent_part(back);
    VX_CHECK(record_again(ctx, *conn, folder, places, indexer));
    return back;
  });
}

// A copy or a move: the disk work first, without a connection (it may take long); then the index
// in one transaction, the destination recorded as a scan records it, and its text read afterwards.
Result<TransferReport> transfer_command(bool move, const Strs& sources, const Str& destination,
                                        const std::vector<ConflictAnswer>& answers, const Str& job,
                                        const Holder& holder, const Storage& storage, const Indexer& indexer,
                                        const App& app, const Jobs& jobs) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(from_app<FilraError>(ctx.error()));
  TransferRequest request{sources, destination, move, answers};
  return run_blocking<FilraError>([=, ctx = std::move(*ctx)]() -> Result<TransferReport> {
    const ProtectedPlaces places = protected_places(*storage);
    auto control = jobs->start(job);
    if (app && !job.empty()) {
      control->progress = [app, job](const TransferProgress& p) {
        (void)app->emit(kTransferProgressEvent, Json{{"job", job},
                                                     {"bytes_done", p.bytes_done},
                                                     {"bytes_total", p.bytes_total},
                                                     {"items_done", p.items_done},
                                                     {"items_total", p.items_total},
                                                     {"current", p.current}});
      };
    }
    TransferOutcome outcome = transfer_on_disk(request, places, *control);
    jobs->end(job);
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(from_app<FilraError>(conn.error()));
    VX_CHECK(record_transfer(*conn, outcome, mount_points()));
    if (!outcome.destination.empty() && !outcome.items.empty()) {
      VX_CHECK(record_again(ctx, *conn, outcome.destination, places, indexer));
    }
    if (outcome.error) return std::unexpected(*outcome.error);
    return outcome.report;
  });
}

}  // namespace

VX_COMMANDS(filra) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- disks and cloud folders ----
  table.task<FilraError>(
      "cmd_filra_list_disks",
      [](Holder h) {
        return with_session(h, []() -> Result<std::vector<DiskInfo>> { return list_disks(default_disk_sources()); });
      },
      tenant);
  table.task<FilraError>(
      "cmd_filra_list_cloud_folders",
      [](Holder h) {
        return with_session(
            h, []() -> Result<std::vector<DiskInfo>> { return list_cloud_folders(default_cloud_sources()); });
      },
      tenant);

  // ---- scan and resolves ----
  const State<StorageState> storage{"storage"};
  const State<ContentIndexer> indexer{"contentIndexer"};
  table.task<FilraError>(
      "cmd_filra_scan_folder",
      [](Str path, Holder h, Storage st, Indexer ix) { return scan_folder_command(path, h, st, ix); }, Arg<Str>{"path"},
      tenant, storage, indexer);
  table.task<FilraError>(
      "cmd_filra_index_status",
      [](Holder h, Indexer ix) { return with_session(h, [ix]() -> Result<IndexStatus> { return ix->status(); }); },
      tenant, indexer);
  // ---- folders indexed with everything below them ----
  table.task<FilraError>(
      "cmd_filra_list_index_roots",
      [](Holder h, Indexer ix) {
        return with_context(h, [ix](const TenantContext& c) { return list_roots(c, ix.get()); });
      },
      tenant, indexer);
  table.task<FilraError>(
      "cmd_filra_add_index_root",
      [](Str path, std::optional<bool> cross, Holder h, Storage st, Indexer ix) {
        return with_context(h, [=](const TenantContext& c) {
          return add_root(c, path, cross.value_or(false), protected_places(*st), ix.get());
        });
      },
      Arg<Str>{"path"}, Opt<bool>{"crossMounts"}, tenant, storage, indexer);
  table.task<FilraError>(
      "cmd_filra_remove_index_root",
      [](Str id, Holder h, Indexer ix) {
        return with_context(h, [=](const TenantContext& c) { return remove_root(c, id, ix.get()); });
      },
      Arg<Str>{"id"}, tenant, indexer);
  table.task<FilraError>(
      "cmd_filra_pause_index_root",
      [](Str id, bool paused, Holder h, Indexer ix) {
        return with_context(h, [=](const TenantContext& c) { return pause_root(c, id, paused, ix.get()); });
      },
      Arg<Str>{"id"}, Arg<bool>{"paused"}, tenant, indexer);
  table.task<FilraError>(
      "cmd_filra_suggested_index_roots",
      [](Holder h) { return with_context(h, [](const TenantContext& c) { return suggested_roots(c); }); }, tenant);
  table.task<FilraError>(
      "cmd_filra_get_index_exclusions",
      [](Holder h) { return with_tenant(h, [](TenantScopedConn& c) { return get_index_exclusions(c); }); }, tenant);
  table.task<FilraError>(
      "cmd_filra_set_index_exclusions",
      [](IndexExclusions e, Holder h) {
        return with_tenant(h, [e](TenantScopedConn& c) { return set_index_exclusions(c, e); });
      },
      Arg<IndexExclusions>{"exclusions"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_or_index_folder",
      [](Str path, Holder h) {
        return with_tenant(h, [path](TenantScopedConn& c) { return resolve_or_index_folder(c, path, mount_points()); });
      },
      Arg<Str>{"canonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_folder_id",
      [](Str path, Holder h) {
        return with_tenant(h, [path](TenantScopedConn& c) { return resolve_folder_id(c, path); });
      },
      Arg<Str>{"canonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_file_id",
      [](Str path, Holder h) {
        return with_tenant(h, [path](TenantScopedConn& c) { return resolve_file_id(c, path); });
      },
      Arg<Str>{"canonicalPath"}, tenant);

  // ---- settings ----
  table.task<FilraError>(
      "cmd_filra_is_first_launch",
      [](Holder h) { return with_tenant(h, [](TenantScopedConn& c) { return is_first_launch(c); }); }, tenant);
  table.task<FilraError>(
      "cmd_filra_complete_first_launch",
      [](bool lru, Holder h) {
        return with_tenant(h, [lru](TenantScopedConn& c) { return complete_first_launch(c, lru); });
      },
      Arg<bool>{"lruAutoIndexing"}, tenant);
  table.task<FilraError>(
      "cmd_filra_get_flat_view_columns",
      [](Holder h) { return with_tenant(h, [](TenantScopedConn& c) { return get_flat_view_columns(c); }); }, tenant);
  table.task<FilraError>(
      "cmd_filra_set_flat_view_columns",
      [](Strs columns, Holder h) {
        return with_tenant(h, [columns](TenantScopedConn& c) { return set_flat_view_columns(c, columns); });
      },
      Arg<Strs>{"columns"}, tenant);

  // ---- flat view ----
  table.task<FilraError>(
      "cmd_filra_flat_view",
      [](Str root, FileCategory category, FlatViewSortBy sort_by, SortDir dir, Holder h) {
        return with_tenant(h, [=](TenantScopedConn& c) { return flat_view(c, root, category, sort_by, dir); });
      },
      Arg<Str>{"rootPath"}, Arg<FileCategory>{"category"}, Arg<FlatViewSortBy>{"sortBy"}, Arg<SortDir>{"sortDir"},
      tenant);

  // ---- colours ----
  table.task<FilraError>(
      "cmd_filra_list_folder_colors",
      [](Holder h) { return with_tenant(h, [](TenantScopedConn& c) { return list_folder_colors(c); }); }, tenant);
  table.task<FilraError>(
      "cmd_filra_set_folder_color",
      [](Str path, std::optional<Str> name, Holder h) {
        return with_tenant(h, [=](TenantScopedConn& c) { return set_folder_color(c, path, name, mount_points()); });
      },
      Arg<Str>{"folderCanonicalPath"}, Opt<Str>{"colorName"}, tenant);
  table.task<FilraError>(
      "cmd_filra_set_folder_inherit",
      [](Str path, bool inherit, Holder h) {
        return with_tenant(h,
                           [=](TenantScopedConn& c) { return set_folder_inherit(c, path, inherit, mount_points()); });
      },
      Arg<Str>{"folderCanonicalPath"}, Arg<bool>{"inherit"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_folder_color",
      [](Str path, Holder h) {
        return with_tenant(h, [=](TenantScopedConn& c) { return resolve_folder_color(c, path); });
      },
      Arg<Str>{"folderCanonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_folder_inherits",
      [](Str path, Holder h) { return with_tenant(h, [=](TenantScopedConn& c) { return folder_inherits(c, path); }); },
      Arg<Str>{"folderCanonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_folder_colors",
      [](Strs paths, Holder h) {
        return with_tenant(h, [paths](TenantScopedConn& c) { return resolve_folder_colors(c, paths); });
      },
      Arg<Strs>{"folderCanonicalPaths"}, tenant);
  table.task<FilraError>(
      "cmd_filra_count_descendants",
      [](Str path, Holder h) {
        return with_tenant(h, [=](TenantScopedConn& c) { return count_descendants(c, path); });
      },
      Arg<Str>{"folderCanonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_apply_color_to_descendants",
      [](Str path, Str name, bool override_existing, Holder h) {
        return with_tenant(
            h, [=](TenantScopedConn& c) { return apply_color_to_descendants(c, path, name, override_existing); });
      },
      Arg<Str>{"folderCanonicalPath"}, Arg<Str>{"colorName"}, Arg<bool>{"overrideExisting"}, tenant);

  // ---- search ----
  // A search given a channel (the search box it comes from) overtakes the window's earlier search
  // on that channel, which answers Cancelled.
  table.task<FilraError>(
      "cmd_filra_search",
      [](Str query, SearchScope scope, std::optional<std::int64_t> limit, std::optional<Str> channel, Str window,
         Holder h, std::shared_ptr<SearchChannels> searches) -> Result<std::vector<SearchItem>> {
        SearchChannels::Flag flag = channel ? searches->start(window, *channel) : nullptr;
        auto found = with_tenant(
            h, [=](TenantScopedConn& c) { return search(c, query, scope, limit, search_bounds_from_now(flag)); });
        if (flag) searches->end(window, *channel, flag);
        return found;
      },
      Arg<Str>{"query"}, Arg<SearchScope>{"scope"}, Opt<std::int64_t>{"limit"}, Opt<Str>{"channel"}, WindowParam{},
      tenant, State<SearchChannels>{"searches"});

  // ---- file operations ----
  table.task<FilraError>(
      "cmd_filra_create_folder",
      [](Str parent, Str name, Holder h, Storage st) {
        return file_operation(
            h, st, [=](TenantScopedConn& c, const FileOps& ops) { return create_folder(c, parent, name, ops); });
      },
      Arg<Str>{"parentCanonicalPath"}, Arg<Str>{"name"}, tenant, storage);
  table.task<FilraError>(
      "cmd_filra_rename",
      [](Str path, Str name, Holder h, Storage st) {
        return file_operation(h, st,
                              [=](TenantScopedConn& c, const FileOps& ops) { return rename_item(c, path, name, ops); });
      },
      Arg<Str>{"canonicalPath"}, Arg<Str>{"newName"}, tenant, storage);
  table.task<FilraError>(
      "cmd_filra_delete_to_trash",
      [](Str path, Holder h, Storage st) {
        return file_operation(h, st,
                              [=](TenantScopedConn& c, const FileOps& ops) { return delete_to_trash(c, path, ops); });
      },
      Arg<Str>{"canonicalPath"}, tenant, storage);
  table.task<FilraError>(
      "cmd_filra_delete_permanent",
      [](Str path, Holder h, Storage st) {
        return file_operation(h, st,
                              [=](TenantScopedConn& c, const FileOps& ops) { return delete_permanent(c, path, ops); });
      },
      Arg<Str>{"canonicalPath"}, tenant, storage);
  // ---- copy and move ----
  const State<TransferJobs> transfers{"transfers"};
  table.task<FilraError>(
      "cmd_filra_transfer_conflicts",
      [](Strs sources, Str destination, Holder h, Storage st) {
        return with_session(h, [=]() { return transfer_conflicts(sources, destination, protected_places(*st)); });
      },
      Arg<Strs>{"sources"}, Arg<Str>{"destination"}, tenant, storage);
  for (const bool move : {false, true}) {
    table.task<FilraError>(
        move ? "cmd_filra_move" : "cmd_filra_copy",
        [move](Strs sources, Str destination, std::optional<std::vector<ConflictAnswer>> answers,
               std::optional<Str> job, Holder h, Storage st, Indexer ix, App app, Jobs jobs) {
          return transfer_command(move, sources, destination, answers.value_or(std::vector<ConflictAnswer>{}),
                                  job.value_or(""), h, st, ix, app, jobs);
        },
        Arg<Strs>{"sources"}, Arg<Str>{"destination"}, Opt<std::vector<ConflictAnswer>>{"answers"}, Opt<Str>{"jobId"},
        tenant, storage, indexer, AppHandleParam{}, transfers);
  }
  table.task<FilraError>(
      "cmd_filra_transfer_cancel",
      [](Str job, Holder h, Jobs jobs) -> Result<bool> {
        if (!h->is_active()) return std::unexpected(FilraError::session_required());
        return jobs->cancel(job);
      },
      Arg<Str>{"jobId"}, tenant, transfers);
  // ---- the trash ----
  table.task<FilraError>(
      "cmd_filra_list_trash",
      [](Holder h, Storage st) {
        return with_tenant(h, [st](TenantScopedConn& c) { return trash_view(c, protected_places(*st)); });
      },
      tenant, storage);
  table.task<FilraError>(
      "cmd_filra_restore_from_trash",
      [](Str id, Holder h, Storage st, Indexer ix) {
        return restore_command(
            h, st, ix, [id](TenantScopedConn& c, const ProtectedPlaces& p) { return restore_from_trash(c, id, p); });
      },
      Arg<Str>{"id"}, tenant, storage, indexer);
  table.task<FilraError>(
      "cmd_filra_undo_trash",
      [](Str path, Holder h, Storage st, Indexer ix) {
        return restore_command(
            h, st, ix, [path](TenantScopedConn& c, const ProtectedPlaces& p) { return undo_trash(c, path, p); });
      },
      Arg<Str>{"canonicalPath"}, tenant, storage, indexer);
  table.task<FilraError>(
      "cmd_filra_open_in_os_explorer",
      [](Str path, Holder h) -> Result<void> {
        if (!h->is_active()) return std::unexpected(FilraError::session_required());
        if (path.empty()) return fail(Kind::InvalidInput, "empty path");
        return run_blocking<FilraError>([path]() { return open_in_os_explorer(path); });
      },
      Arg<Str>{"path"}, tenant);

  // A file the user chose in a save dialog: its bytes as base64 ("data") or handed over by the
  // window beforehand ("upload"). The decoding and the write run on the blocking pool.
  table
      .task<FilraError>(
          "cmd_filra_write_chosen_file",
          [](Str path, std::optional<Str> data, std::optional<Str> upload, Holder h, Storage st) {
            return with_session(h,
                                [path = std::move(path), data = std::move(data), upload = std::move(upload),
                                 st]() mutable -> Result<void> {
                                  VX_TRY(ChosenContent content, chosen_file_content(std::move(data), upload));
                                  return write_chosen_content(path, content, *st);
                                });
          },
          Arg<Str>{"path"}, Opt<Str>{"data"}, Opt<Str>{"upload"}, tenant, storage)
      .accepts_requests_up_to(kWriteFileRequestBytes)
      .refuses_early([](std::string_view request) -> std::optional<std::string> {
        if (auto e = write_request_refusal(request)) return write_json(to_ipc(*e));
        return std::nullopt;
      });

  // ---- PDF text ----
  table.task<FilraError>(
      "cmd_filra_extract_pdf_text",
      [](Str path, Holder h, Storage st) {
        return with_session(h, [=]() { return extract_pdf_text(path, default_pdf_extractor(), *st); });
      },
      Arg<Str>{"canonicalPath"}, tenant, storage);

  table.task<FilraError>(
      "cmd_filra_read_pdf",
      [](Str path, Holder h, Storage st) { return with_session(h, [=]() { return read_pdf_bytes(path, *st); }); },
      Arg<Str>{"canonicalPath"}, tenant, storage);

  // A PDF the viewer holds ("data" as base64, or "upload"), without its owner-password encryption,
  // for a signed copy: new bytes, as base64; the file it came from is never opened.
  table.task<FilraError>(
      "cmd_filra_unlock_pdf",
      [](std::optional<Str> data, std::optional<Str> upload, Holder h) {
        return with_session(h, [data = std::move(data), upload = std::move(upload)]() mutable -> Result<std::string> {
          VX_TRY(std::string bytes, chosen_file_bytes(std::move(data), upload));
          return unlock_pdf(bytes, default_pdf_unlocker());
        });
      },
      Opt<Str>{"data"}, Opt<Str>{"upload"}, tenant);

  // ---- folder watch (no session needed) ----
  table.task<FilraError>(
      "cmd_filra_watch_folder",
      [](Str path, std::shared_ptr<FilraWatcher> w, std::shared_ptr<AppHandle> app, Storage st, Indexer ix) {
        return watch_folder(*w, path, app, protected_places(*st), ix);
      },
      Arg<Str>{"path"}, State<FilraWatcher>{"watcher"}, AppHandleParam{}, storage, indexer);
  table.task<FilraError>(
      "cmd_filra_stop_watch", [](std::shared_ptr<FilraWatcher> w) { return stop_watch(*w); },
      State<FilraWatcher>{"watcher"});
}

}  // namespace vx::filra
