// The IPC commands of the file manager. Commands on the index ask for the current tenant first,
// then work on the blocking pool with one pooled connection; the listings of disks and cloud
// folders need a session but no database.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "db/tenant.hpp"
#include "filra/colors.hpp"
#include "filra/disks.hpp"
#include "filra/errors.hpp"
#include "filra/fileops.hpp"
#include "filra/flat_view.hpp"
#include "filra/frame.hpp"
#include "filra/pdf_extract.hpp"
#include "filra/records.hpp"
#include "filra/scan.hpp"
#include "filra/search.hpp"
#include "filra/store/settings.hpp"
#include "filra/watch.hpp"
#include "ipc/registry.hpp"
#include "platform/paths.hpp"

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

Result<ScanResult> scan_folder_command(const Str& path, const Holder& holder, const Storage& storage) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(filra_error_from_app_error(ctx.error()));
  return run_blocking<FilraError>([ctx = std::move(*ctx), path, storage]() -> Result<ScanResult> {
    // The folder is read before a connection is taken; the transaction covers the recording only.
    const ProtectedPlaces places = protected_places(*storage);
    VX_CHECK(check_listed_names(path));
    VX_TRY(ScanResult listing, list_folder(path, &places));
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(filra_error_from_app_error(conn.error()));
    VX_TRY(ExcludedPatterns patterns, read_excluded_patterns(*conn));
    VX_CHECK(record_listing(*conn, listing, Exclusions(patterns), mount_points()));
    return listing;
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
  table.task<FilraError>(
      "cmd_filra_scan_folder", [](Str path, Holder h, Storage st) { return scan_folder_command(path, h, st); },
      Arg<Str>{"path"}, tenant, storage);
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
  table.task<FilraError>(
      "cmd_filra_search",
      [](Str query, SearchScope scope, std::optional<std::int64_t> limit, Holder h) {
        return with_tenant(h, [=](TenantScopedConn& c) { return search(c, query, scope, limit); });
      },
      Arg<Str>{"query"}, Arg<SearchScope>{"scope"}, Opt<std::int64_t>{"limit"}, tenant);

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
  table.task<FilraError>(
      "cmd_filra_open_in_os_explorer",
      [](Str path, Holder h) -> Result<void> {
        if (!h->is_active()) return std::unexpected(FilraError::session_required());
        if (path.empty()) return fail(Kind::InvalidInput, "empty path");
        return run_blocking<FilraError>([path]() { return open_in_os_explorer(path); });
      },
      Arg<Str>{"path"}, tenant);

  // ---- PDF text ----
  table.task<FilraError>(
      "cmd_filra_extract_pdf_text",
      [](Str path, Holder h) {
        return with_session(h, [path]() { return extract_pdf_text(path, default_pdf_extractor()); });
      },
      Arg<Str>{"canonicalPath"}, tenant);

  // ---- folder watch (no session needed) ----
  table.task<FilraError>(
      "cmd_filra_watch_folder",
      [](Str path, std::shared_ptr<FilraWatcher> w, std::shared_ptr<AppHandle> app, Storage st) {
        return watch_folder(*w, path, app, protected_places(*st));
      },
      Arg<Str>{"path"}, State<FilraWatcher>{"watcher"}, AppHandleParam{}, storage);
  table.task<FilraError>(
      "cmd_filra_stop_watch", [](std::shared_ptr<FilraWatcher> w) { return stop_watch(*w); },
      State<FilraWatcher>{"watcher"});
}

}  // namespace vx::filra
