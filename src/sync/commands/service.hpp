#pragma once
// The sync of the open session, as a managed state: the target it syncs with, the session's sync
// key and the runner of its passes (sync/schedule_runner.hpp), started when a session opens (sync
// "at start", follow_sessions) or when sync is configured, and stopped at logout or when sync is
// turned off.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/auth.hpp"
#include "dav/http.hpp"
#include "db/tenant.hpp"
#include "sync/commands/sync_records.hpp"
#include "sync/errors.hpp"
#include "sync/schedule_runner.hpp"
#include "sync/store/target_settings.hpp"
#include "sync/target.hpp"

namespace vx::sync {

// The settings an input names, checked: an absolute folder, or an address and a user.
Expected<TargetSettings, SyncError> settings_of(const SyncTargetInput& input);
// The target of those settings (the WebDAV password given); a folder that is not there, an
// address the DAV room may not reach: Target with the French text.
Expected<std::unique_ptr<Target>, SyncError> open_target(const TargetSettings& settings, const dav::Secret& password);
// Whether the target answers (its root listed).
SyncConnectionTest test_connection(Target& target);
// A target's failure as the commands answer it: Target, with the French text.
SyncError target_failure(const TargetError& e);

class SyncService {
 public:
  explicit SyncService(ScheduleConfig config = {});
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Syncs the session's tenant with `target` from now on (a pass at once).
  Expected<void, SyncError> start(const AuthState& auth, const TenantContext& ctx, std::unique_ptr<Target> target);
  // Starts the tenant's configured sync when it is not running yet; nothing without one.
  Expected<void, SyncError> ensure_started(const AuthState& auth, const TenantContext& ctx);
  void stop();
  void demand();

  // What the settings screen shows, for the tenant of `ctx`.
  Expected<SyncStatusView, SyncError> view(const TenantContext& ctx);

 private:
  struct Active;
  ScheduleConfig config_;
  std::mutex mu_;
  std::shared_ptr<Active> active_;
};

// The service follows the sessions of `auth`: at each login (or new account, restore, recovery)
// the capture is made whole again before the session's first write and the account's configured
// sync starts; at each logout it stops. Holds neither of them alive.
void follow_sessions(const std::shared_ptr<SyncService>& service, const std::shared_ptr<AuthState>& auth);

}  // namespace vx::sync
