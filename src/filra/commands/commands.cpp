// The IPC commands of the file manager. Commands on the index ask for the current tenant first,
// then work on the blocking pool with one pooled connection; the listings of disks and cloud
// folders need a session but no database.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/tenant.hpp"
#include "filra/disks.hpp"
#include "filra/flat_view.hpp"
#include "filra/frame.hpp"
#include "filra/scan.hpp"
#include "filra/store/settings.hpp"
#include "ipc/registry.hpp"
#include "ipc/records/files.hpp"

namespace vx::filra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using Strs = std::vector<std::string>;

// The disk roots of the index: the mount points the disk listing shows.
std::vector<std::string> mount_points() { return shown_mount_points(default_disk_sources()); }

Result<ScanResult> scan_folder_command(const Str& path, const Holder& holder) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(filra_error_from_app_error(ctx.error()));
  return run_blocking<FilraError>([ctx = std::move(*ctx), path]() -> Result<ScanResult> {
    // The folder is read before a connection is taken; the transaction covers the recording only.
    VX_TRY(ScanResult listing, list_folder(path));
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
      [](Holder h) { return with_session(h, []() -> Result<std::vector<DiskInfo>> { return list_disks(default_disk_sources()); }); },
      tenant);
  table.task<FilraError>(
      "cmd_filra_list_cloud_folders",
      [](Holder h) {
        return with_session(h, []() -> Result<std::vector<DiskInfo>> { return list_cloud_folders(default_cloud_sources()); });
      },
      tenant);

  // ---- scan and resolves ----
  table.task<FilraError>("cmd_filra_scan_folder", [](Str path, Holder h) { return scan_folder_command(path, h); },
                         Arg<Str>{"path"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_or_index_folder",
      [](Str path, Holder h) {
        return with_tenant(h, [path](TenantScopedConn& c) { return resolve_or_index_folder(c, path, mount_points()); });
      },
      Arg<Str>{"canonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_folder_id",
      [](Str path, Holder h) { return with_tenant(h, [path](TenantScopedConn& c) { return resolve_folder_id(c, path); }); },
      Arg<Str>{"canonicalPath"}, tenant);
  table.task<FilraError>(
      "cmd_filra_resolve_file_id",
      [](Str path, Holder h) { return with_tenant(h, [path](TenantScopedConn& c) { return resolve_file_id(c, path); }); },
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
}

}  // namespace vx::filra
