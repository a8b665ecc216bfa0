/*
 * Filters the desktop's trash through the tenant's index and sends items back. Listing and
 * restoring both work out the mount points afresh from the index, then hand them to the trash
 * functions, so nothing is cached here. Undo tries the item this process remembers, then falls
 * back on the sorted listing; both ways end in the same restore.
 */
#include "filra/trash_view.hpp"

#include <algorithm>
#include <unordered_set>

#include "filra/paths.hpp"
#include "filra/store/index.hpp"
#include "filra/trash.hpp"

namespace vx::filra {
namespace {

// The mount points that hold a folder of the index.
Result<std::vector<std::string>> indexed_tops(TenantScopedConn& conn, const ProtectedPlaces& places) {
  std::vector<std::string> tops;
  for (const auto& m : places.mount_points) {
    if (!is_posix_path(m)) continue;
    VX_TRY(bool hit, has_folder_at_or_below(conn, m));
    if (hit) tops.push_back(m);
  }
  return tops;
}

}  // namespace

Result<std::vector<TrashEntry>> trash_view(TenantScopedConn& conn, const ProtectedPlaces& places) {
  VX_TRY(auto tops, indexed_tops(conn, places));
  std::unordered_set<std::string> folders;
  VX_CHECK(each_folder_path(conn, [&](std::string&& p) { folders.insert(std::move(p)); }));
  std::vector<TrashEntry> out;
  for (auto& it : list_trashed(tops)) {
    // From a folder of the index.
    const std::string parent = parent_part(it.original).empty() ? std::string("/") : parent_part(it.original);
    // The direct parent must itself be indexed: "/a/b/c.txt" needs "/a/b", and having "/a" is not
    // enough.
    if (!folders.contains(parent)) continue;
    TrashEntry e;
    e.name = file_name_of_path(it.original);
    e.parent_path = parent;
    e.id = std::move(it.item);
    // Moved only now, since the name and the parent above are read from it.
    e.original_path = std::move(it.original);
    e.deleted_at = it.deleted_at;
    e.kind = it.folder ? EntryKind::Folder : EntryKind::File;
    e.size = it.size;
    out.push_back(std::move(e));
  }
  // Undo relies on this order. Times 0, 100, 200 come out as 200, 100, 0, so undated items end
  // last; equal times fall back to the id.
  std::stable_sort(out.begin(), out.end(), [](const TrashEntry& a, const TrashEntry& b) {
    return a.deleted_at != b.deleted_at ? a.deleted_at > b.deleted_at : a.id < b.id;
  });
  return out;
}

Result<std::string> restore_from_trash(TenantScopedConn& conn, const std::string& id, const ProtectedPlaces& places) {
  if (id.empty()) return fail(Kind::InvalidInput, "empty id");
  VX_TRY(auto tops, indexed_tops(conn, places));
  return restore_trashed(id, tops, places);
}

Result<std::string> undo_trash(TenantScopedConn& conn, const std::string& original, const ProtectedPlaces& places) {
  if (original.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  if (auto mine = last_trashed(original)) {
    auto r = restore_from_trash(conn, *mine, places);
    // Only PathNotFound goes on to the listing; another refusal, such as AlreadyExists, is the
    // answer.
    if (r || r.error().kind != Kind::PathNotFound) return r;
  }
  VX_TRY(auto entries, trash_view(conn, places));
  for (const auto& e : entries) {
    // The first match is the latest deletion when several items had this path.
    if (e.original_path == original) return restore_from_trash(conn, e.id, places);
  }
  return fail(Kind::PathNotFound, original);
}

}  // namespace vx::filra
