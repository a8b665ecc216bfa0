#pragma once
// Where this machine syncs: a folder or a WebDAV address with its user, kept in the database's
// own settings (app_settings, "sync_target"), which belong to this machine and are never synced
// (a folder's path, a key's mount point differ from one machine to the next). The password is
// never here: it stays in the credential store (sync_password_id).

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "sync/errors.hpp"

namespace vx::sync {

struct TargetSettings {
  std::string kind;     // "folder" or "webdav"
  std::string folder;   // an absolute path, for a folder
  std::string address;  // for WebDAV
  std::string user;     // for WebDAV
  bool enabled = true;
  std::int64_t updated_at = 0;
  friend bool operator==(const TargetSettings&, const TargetSettings&) = default;
};

// None before the first configuration.
Expected<std::optional<TargetSettings>, SyncError> read_target_settings(TenantScopedConn& conn);
Expected<void, SyncError> write_target_settings(TenantScopedConn& conn, const TargetSettings& settings);

// The credential store's account of the WebDAV password of this tenant's sync.
std::string sync_password_id(const TenantContext& ctx);
std::string sync_password_id(const TenantId& tenant);

}  // namespace vx::sync
