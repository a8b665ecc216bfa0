// The IPC commands of the file manager. Commands on the index ask for the current tenant first,
// then work on the blocking pool with one pooled connection; the listings of disks and cloud
// folders need a session but no database.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/try.hpp"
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
#include "ipc/op_task.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"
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

using Indexer = std::shared_ptr<ContentIndexer>;

// Work on the blocking pool for the current tenant, given its context rather than a connection
// (the work takes connections as it needs them).
template <class F>
auto with_context(const Holder& holder, F work) -> std::invoke_result_t<F&, const TenantContext&> {
  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<FilraError>);
  return run_blocking<FilraError>([ctx = std::move(*ctx), work = std::move(work)]() mutable { return work(ctx); });
}

Result<ScanResult> scan_folder_command(const Str& path, const Holder& holder, const Storage& storage,
                                       const Indexer& indexer) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<FilraError>);
  return run_blocking<FilraError>([ctx = std::move(*ctx), path, storage, indexer]() -> Result<ScanResult> {
    // The folder is read before a connection is taken; the transaction covers the recording only.
    const ProtectedPlaces places = protected_places(*storage);
    VX_CHECK(check_listed_names(path));
    VX_TRY(ScanResult listing, list_folder(path, &places));
    VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
    VX_TRY(ExcludedPatterns patterns, read_excluded_patterns(conn));
    VX_CHECK(record_listing(conn, listing, Exclusions(patterns), mount_points()));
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
  VX_CHECK_AS(ctx, from_app<FilraError>);
  return run_blocking<FilraError>([=, ctx = std::move(*ctx)]() -> Result<std::string> {
    const ProtectedPlaces places = protected_places(*storage);
    VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
    VX_TRY(std::string back, restore(conn, places));
    const std::string folder = parent_part(back).empty() ? std::string("/") : parent_part(back);
    VX_CHECK(record_again(ctx, conn, folder, places, indexer));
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
  VX_CHECK_AS(ctx, from_app<FilraError>);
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
    VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
    VX_CHECK(record_transfer(conn, outcome, mount_points()));
    if (!outcome.destination.empty() && !outcome.items.empty()) {
      VX_CHECK(record_again(ctx, conn, outcome.destination, places, indexer));
    }
    if (outcome.error) return std::unexpected(*outcome.error);
    return outcome.report;
  });
}

// How the operations below run, for op_task (ipc/op_task.hpp): after the session check alone, on
// the tenant's connection, or given the tenant's context (the work takes connections as it needs
// them); each on the blocking pool.
struct OnSession {
  using error_type = FilraError;
  template <class Op, class... A>
  static auto call(const Holder& h, const Op& op, A&... a) {
    return with_session(h, [&] { return op(a...); });
  }
};
struct OnConn {
  using error_type = FilraError;
  template <class Op, class... A>
  static auto call(const Holder& h, const Op& op, A&... a) {
    return with_tenant(h, [&](TenantScopedConn& c) { return op(c, a...); });
  }
};
struct OnContext {
  using error_type = FilraError;
  template <class Op, class... A>
  static auto call(const Holder& h, const Op& op, A&... a) {
    return with_context(h, [&](const TenantContext& c) { return op(c, a...); });
  }
};

// ---- the commands' operations, each given what the table decoded ----

Result<std::vector<DiskInfo>> disks() { return list_disks(default_disk_sources()); }
Result<std::vector<DiskInfo>> cloud_folders() { return list_cloud_folders(default_cloud_sources()); }

Result<IndexStatus> index_status(const Indexer& ix) { return ix->status(); }
Result<std::vector<IndexRoot>> index_roots(const TenantContext& c, const Indexer& ix) {
  return list_roots(c, ix.get());
}
Result<IndexRoot> add_index_root(const TenantContext& c, const Str& path, bool cross, const Storage& st,
                                 const Indexer& ix) {
  return add_root(c, path, cross, protected_places(*st), ix.get());
}
Result<void> remove_index_root(const TenantContext& c, const Str& id, const Indexer& ix) {
  return remove_root(c, id, ix.get());
}
Result<IndexRoot> pause_index_root(const TenantContext& c, const Str& id, bool paused, const Indexer& ix) {
  return pause_root(c, id, paused, ix.get());
}
Result<std::string> resolve_or_index(TenantScopedConn& c, const Str& path) {
  return resolve_or_index_folder(c, path, mount_points());
}

Result<void> choose_folder_color(TenantScopedConn& c, const Str& path, const std::optional<Str>& name) {
  return set_folder_color(c, path, name, mount_points());
}
Result<void> choose_folder_inherit(TenantScopedConn& c, const Str& path, bool inherit) {
  return set_folder_inherit(c, path, inherit, mount_points());
}

// A search given a channel (the search box it comes from) overtakes the window's earlier search
// on that channel, which answers Cancelled.
Result<std::vector<SearchItem>> search_command(const Str& query, const SearchScope& scope,
                                               const std::optional<std::int64_t>& limit,
                                               const std::optional<Str>& channel, const Str& window, const Holder& h,
                                               const std::shared_ptr<SearchChannels>& searches) {
  SearchChannels::Flag flag = channel ? searches->start(window, *channel) : nullptr;
  auto found =
      with_tenant(h, [=](TenantScopedConn& c) { return search(c, query, scope, limit, search_bounds_from_now(flag)); });
  if (flag) searches->end(window, *channel, flag);
  return found;
}

Result<FolderEntry> create_folder_in(TenantScopedConn& c, const Str& parent, const Str& name, const Storage& st) {
  FileOpsContext ctx(st);
  return create_folder(c, parent, name, ctx.ops);
}
Result<FolderEntry> rename_to(TenantScopedConn& c, const Str& path, const Str& name, const Storage& st) {
  FileOpsContext ctx(st);
  return rename_item(c, path, name, ctx.ops);
}
Result<void> to_trash(TenantScopedConn& c, const Str& path, const Storage& st) {
  FileOpsContext ctx(st);
  return delete_to_trash(c, path, ctx.ops);
}
Result<void> for_good(TenantScopedConn& c, const Str& path, const Storage& st) {
  FileOpsContext ctx(st);
  return delete_permanent(c, path, ctx.ops);
}

Result<std::vector<TransferConflict>> conflicts(const Strs& sources, const Str& destination, const Storage& st) {
  return transfer_conflicts(sources, destination, protected_places(*st));
}
Result<TransferReport> copy_command(const Strs& sources, const Str& destination,
                                    const std::vector<ConflictAnswer>& answers, const Str& job, const Holder& h,
                                    const Storage& st, const Indexer& ix, const App& app, const Jobs& jobs) {
  return transfer_command(false, sources, destination, answers, job, h, st, ix, app, jobs);
}
Result<TransferReport> move_command(const Strs& sources, const Str& destination,
                                    const std::vector<ConflictAnswer>& answers, const Str& job, const Holder& h,
                                    const Storage& st, const Indexer& ix, const App& app, const Jobs& jobs) {
  return transfer_command(true, sources, destination, answers, job, h, st, ix, app, jobs);
}
Result<bool> cancel_transfer(const Str& job, const Holder& h, const Jobs& jobs) {
  if (!h->is_active()) return std::unexpected(FilraError::session_required());
  return jobs->cancel(job);
}

Result<std::vector<TrashEntry>> trash_listing(TenantScopedConn& c, const Storage& st) {
  return trash_view(c, protected_places(*st));
}
Result<std::string> restore_trashed(const Str& id, const Holder& h, const Storage& st, const Indexer& ix) {
  return restore_command(h, st, ix,
                         [id](TenantScopedConn& c, const ProtectedPlaces& p) { return restore_from_trash(c, id, p); });
}
Result<std::string> undo_trashed(const Str& path, const Holder& h, const Storage& st, const Indexer& ix) {
  return restore_command(h, st, ix,
                         [path](TenantScopedConn& c, const ProtectedPlaces& p) { return undo_trash(c, path, p); });
}
Result<void> show_in_explorer(const Str& path, const Holder& h) {
  if (!h->is_active()) return std::unexpected(FilraError::session_required());
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  return run_blocking<FilraError>([path]() { return open_in_os_explorer(path); });
}

// A file the user chose in a save dialog: its bytes as base64 ("data") or handed over by the
// window beforehand ("upload"). The decoding and the write run on the blocking pool.
Result<void> write_chosen(Str path, std::optional<Str> data, std::optional<Str> upload, const Holder& h,
                          const Storage& st) {
  return with_session(
      h, [path = std::move(path), data = std::move(data), upload = std::move(upload), st]() mutable -> Result<void> {
        VX_TRY(ChosenContent content, chosen_file_content(std::move(data), upload));
        return write_chosen_content(path, content, *st);
      });
}
std::optional<std::string> write_refused_early(std::string_view request) {
  if (auto e = write_request_refusal(request)) return write_json(to_ipc(*e));
  return std::nullopt;
}

Result<std::string> pdf_text(const Str& path, const Storage& st) {
  return extract_pdf_text(path, default_pdf_extractor(), *st);
}
Result<std::string> pdf_bytes(const Str& path, const Storage& st) { return read_pdf_bytes(path, *st); }
// A PDF the viewer holds ("data" as base64, or "upload"), without its owner-password encryption,
// for a signed copy: new bytes, as base64; the file it came from is never opened.
Result<std::string> unlocked_pdf(std::optional<Str>& data, const std::optional<Str>& upload) {
  VX_TRY(std::string bytes, chosen_file_bytes(std::move(data), upload));
  return unlock_pdf(bytes, default_pdf_unlocker());
}

using Watcher = std::shared_ptr<FilraWatcher>;
Result<void> watch_command(const Str& path, const Watcher& w, const App& app, const Storage& st, const Indexer& ix) {
  return watch_folder(*w, path, app, protected_places(*st), ix);
}
Result<void> stop_watch_command(const Watcher& w) { return stop_watch(*w); }

}  // namespace

VX_COMMANDS(filra) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  const State<StorageState> storage{"storage"};
  const State<ContentIndexer> indexer{"contentIndexer"};
  const State<TransferJobs> transfers{"transfers"};
  const State<FilraWatcher> watcher{"watcher"};

  // ---- disks and cloud folders ----
  op_task<OnSession>(table, "cmd_filra_list_disks", disks, tenant);
  op_task<OnSession>(table, "cmd_filra_list_cloud_folders", cloud_folders, tenant);

  // ---- scan and resolves ----
  table.task<FilraError>("cmd_filra_scan_folder", scan_folder_command, Arg<Str>{"path"}, tenant, storage, indexer);
  op_task<OnSession>(table, "cmd_filra_index_status", index_status, tenant, indexer);
  // ---- folders indexed with everything below them ----
  op_task<OnContext>(table, "cmd_filra_list_index_roots", index_roots, tenant, indexer);
  op_task<OnContext>(table, "cmd_filra_add_index_root", add_index_root, Arg<Str>{"path"},
                     OptOr<bool>{"crossMounts", false}, tenant, storage, indexer);
  op_task<OnContext>(table, "cmd_filra_remove_index_root", remove_index_root, Arg<Str>{"id"}, tenant, indexer);
  op_task<OnContext>(table, "cmd_filra_pause_index_root", pause_index_root, Arg<Str>{"id"}, Arg<bool>{"paused"}, tenant,
                     indexer);
  op_task<OnContext>(table, "cmd_filra_suggested_index_roots", suggested_roots, tenant);
  tenant_task(table, "cmd_filra_get_index_exclusions", get_index_exclusions);
  tenant_task(table, "cmd_filra_set_index_exclusions", set_index_exclusions, Arg<IndexExclusions>{"exclusions"});
  tenant_task(table, "cmd_filra_resolve_or_index_folder", resolve_or_index, Arg<Str>{"canonicalPath"});
  tenant_task(table, "cmd_filra_resolve_folder_id", resolve_folder_id, Arg<Str>{"canonicalPath"});
  tenant_task(table, "cmd_filra_resolve_file_id", resolve_file_id, Arg<Str>{"canonicalPath"});

  // ---- settings ----
  tenant_task(table, "cmd_filra_is_first_launch", is_first_launch);
  tenant_task(table, "cmd_filra_complete_first_launch", complete_first_launch, Arg<bool>{"lruAutoIndexing"});
  tenant_task(table, "cmd_filra_get_flat_view_columns", get_flat_view_columns);
  tenant_task(table, "cmd_filra_set_flat_view_columns", set_flat_view_columns, Arg<Strs>{"columns"});

  // ---- flat view ----
  tenant_task(table, "cmd_filra_flat_view", flat_view, Arg<Str>{"rootPath"}, Arg<FileCategory>{"category"},
              Arg<FlatViewSortBy>{"sortBy"}, Arg<SortDir>{"sortDir"});

  // ---- colours ----
  tenant_task(table, "cmd_filra_list_folder_colors", list_folder_colors);
  tenant_task(table, "cmd_filra_set_folder_color", choose_folder_color, Arg<Str>{"folderCanonicalPath"},
              Opt<Str>{"colorName"});
  tenant_task(table, "cmd_filra_set_folder_inherit", choose_folder_inherit, Arg<Str>{"folderCanonicalPath"},
              Arg<bool>{"inherit"});
  tenant_task(table, "cmd_filra_resolve_folder_color", resolve_folder_color, Arg<Str>{"folderCanonicalPath"});
  tenant_task(table, "cmd_filra_folder_inherits", folder_inherits, Arg<Str>{"folderCanonicalPath"});
  tenant_task(table, "cmd_filra_resolve_folder_colors", resolve_folder_colors, Arg<Strs>{"folderCanonicalPaths"});
  tenant_task(table, "cmd_filra_count_descendants", count_descendants, Arg<Str>{"folderCanonicalPath"});
  tenant_task(table, "cmd_filra_apply_color_to_descendants", apply_color_to_descendants,
              Arg<Str>{"folderCanonicalPath"}, Arg<Str>{"colorName"}, Arg<bool>{"overrideExisting"});

  // ---- search ----
  table.task<FilraError>("cmd_filra_search", search_command, Arg<Str>{"query"}, Arg<SearchScope>{"scope"},
                         Opt<std::int64_t>{"limit"}, Opt<Str>{"channel"}, WindowParam{}, tenant,
                         State<SearchChannels>{"searches"});

  // ---- file operations ----
  op_task<OnConn>(table, "cmd_filra_create_folder", create_folder_in, Arg<Str>{"parentCanonicalPath"}, Arg<Str>{"name"},
                  tenant, storage);
  op_task<OnConn>(table, "cmd_filra_rename", rename_to, Arg<Str>{"canonicalPath"}, Arg<Str>{"newName"}, tenant,
                  storage);
  op_task<OnConn>(table, "cmd_filra_delete_to_trash", to_trash, Arg<Str>{"canonicalPath"}, tenant, storage);
  op_task<OnConn>(table, "cmd_filra_delete_permanent", for_good, Arg<Str>{"canonicalPath"}, tenant, storage);
  // ---- copy and move ----
  op_task<OnSession>(table, "cmd_filra_transfer_conflicts", conflicts, Arg<Strs>{"sources"}, Arg<Str>{"destination"},
                     tenant, storage);
  table.task<FilraError>("cmd_filra_copy", copy_command, Arg<Strs>{"sources"}, Arg<Str>{"destination"},
                         OptOr<std::vector<ConflictAnswer>>{"answers"}, OptOr<Str>{"jobId"}, tenant, storage, indexer,
                         AppHandleParam{}, transfers);
  table.task<FilraError>("cmd_filra_move", move_command, Arg<Strs>{"sources"}, Arg<Str>{"destination"},
                         OptOr<std::vector<ConflictAnswer>>{"answers"}, OptOr<Str>{"jobId"}, tenant, storage, indexer,
                         AppHandleParam{}, transfers);
  table.task<FilraError>("cmd_filra_transfer_cancel", cancel_transfer, Arg<Str>{"jobId"}, tenant, transfers);
  // ---- the trash ----
  op_task<OnConn>(table, "cmd_filra_list_trash", trash_listing, tenant, storage);
  table.task<FilraError>("cmd_filra_restore_from_trash", restore_trashed, Arg<Str>{"id"}, tenant, storage, indexer);
  table.task<FilraError>("cmd_filra_undo_trash", undo_trashed, Arg<Str>{"canonicalPath"}, tenant, storage, indexer);
  table.task<FilraError>("cmd_filra_open_in_os_explorer", show_in_explorer, Arg<Str>{"path"}, tenant);

  table
      .task<FilraError>("cmd_filra_write_chosen_file", write_chosen, Arg<Str>{"path"}, Opt<Str>{"data"},
                        Opt<Str>{"upload"}, tenant, storage)
      .accepts_requests_up_to(kWriteFileRequestBytes)
      .refuses_early(write_refused_early);

  // ---- PDF text ----
  op_task<OnSession>(table, "cmd_filra_extract_pdf_text", pdf_text, Arg<Str>{"canonicalPath"}, tenant, storage);
  op_task<OnSession>(table, "cmd_filra_read_pdf", pdf_bytes, Arg<Str>{"canonicalPath"}, tenant, storage);
  op_task<OnSession>(table, "cmd_filra_unlock_pdf", unlocked_pdf, Opt<Str>{"data"}, Opt<Str>{"upload"}, tenant);

  // ---- folder watch (no session needed) ----
  table.task<FilraError>("cmd_filra_watch_folder", watch_command, Arg<Str>{"path"}, watcher, AppHandleParam{}, storage,
                         indexer);
  table.task<FilraError>("cmd_filra_stop_watch", stop_watch_command, watcher);
}

}  // namespace vx::filra
