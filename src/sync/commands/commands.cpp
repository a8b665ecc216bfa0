// The IPC commands of sync: where this machine syncs (a folder, or a WebDAV address, user and
// password), the connection tried, the status with the last sync and the progress, a sync now,
// sync turned off, and a second machine joined to an account from the target. The password goes
// to the credential store and nowhere else; each body runs its blocking work on the blocking pool.

#include <memory>
#include <optional>
#include <string>

#include "auth/auth.hpp"
#include "base/try.hpp"
#include "dav/credentials.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/state_registry.hpp"
#include "sync/commands/service.hpp"
#include "sync/commands/sync_records.hpp"
#include "sync/errors.hpp"
#include "sync/store/target_settings.hpp"
#include "sync/sync.hpp"

namespace vx::sync {
namespace {

using Str = std::string;
using Auth = std::shared_ptr<AuthState>;
using Holder = std::shared_ptr<TenantContextHolder>;
using Service = std::shared_ptr<SyncService>;
template <class T>
using Result = Expected<T, SyncError>;

Result<TenantContext> session(const Holder& holder) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(SyncError::session_required());
  return std::move(*ctx);
}

// The password given, else (for the session's own server) the one kept.
Result<dav::Secret> password_for(const TargetSettings& s, const std::optional<Str>& given,
                                 const std::optional<TenantContext>& ctx) {
  if (s.kind != "webdav") return dav::Secret();
  if (given && !given->empty()) return dav::Secret(*given);
  if (ctx) {
    if (auto kept = dav::read_password(sync_password_id(*ctx))) return std::move(*kept);
  }
  return std::unexpected(SyncError::invalid_input("Indiquez le mot de passe du serveur WebDAV."));
}

Result<SyncConnectionTest> test_command(SyncTargetInput input, std::optional<Str> password, Holder holder) {
  VX_TRY(auto settings, settings_of(input));
  std::optional<TenantContext> ctx;
  if (auto c = holder->current()) ctx = std::move(*c);
  return run_blocking<SyncError>([settings, password = std::move(password), ctx]() -> Result<SyncConnectionTest> {
    VX_TRY(auto secret, password_for(settings, password, ctx));
    auto target = open_target(settings, secret);
    if (!target) return SyncConnectionTest{false, target.error().message};
    return test_connection(**target);
  });
}

Result<SyncStatusView> configure_command(SyncTargetInput input, std::optional<Str> password, Auth auth, Holder holder,
                                         Service service) {
  VX_TRY(auto ctx, session(holder));
  VX_TRY(auto settings, settings_of(input));
  return run_blocking<SyncError>(
      [settings, password = std::move(password), ctx, auth, service]() -> Result<SyncStatusView> {
        VX_TRY(auto secret, password_for(settings, password, ctx));
        VX_TRY(auto target, open_target(settings, secret));
        if (auto probe = test_connection(*target); !probe.ok) {
          return std::unexpected(SyncError::text(SyncError::Kind::Target, probe.message));
        }
        auto key = auth->derived_key(derive_sync_key);
        if (!key) return std::unexpected(SyncError::session_required());
        VX_CHECK(set_up(ctx, *key, *target, auth->auth_dir()));
        if (settings.kind == "webdav") {
          if (auto kept = dav::store_password(sync_password_id(ctx), secret.view()); !kept) {
            return std::unexpected(SyncError::internal(kept.error().message));
          }
        }
        auto conn = ctx.conn();
        if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
        VX_CHECK(write_target_settings(*conn, settings));
        VX_CHECK(service->start(*auth, ctx, std::move(target)));
        return service->view(ctx);
      });
}

Result<SyncStatusView> status_command(Auth auth, Holder holder, Service service) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, auth, service]() -> Result<SyncStatusView> {
    // The first look of the session starts the sync it had (a target gone is shown, not fatal).
    auto started = service->ensure_started(*auth, ctx);
    VX_TRY(auto view, service->view(ctx));
    if (!started && !view.message) view.message = started.error().message;
    return view;
  });
}

Result<SyncStatusView> now_command(Auth auth, Holder holder, Service service) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, auth, service]() -> Result<SyncStatusView> {
    VX_CHECK(service->ensure_started(*auth, ctx));
    VX_TRY(auto view, service->view(ctx));
    if (!view.configured || !view.enabled) return std::unexpected(SyncError::plain(SyncError::Kind::NotSetUp));
    service->demand();
    return view;
  });
}

Result<SyncStatusView> disable_command(Holder holder, Service service) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, service]() -> Result<SyncStatusView> {
    service->stop();
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
    VX_TRY(auto settings, read_target_settings(*conn));
    if (settings) {
      settings->enabled = false;
      VX_CHECK(write_target_settings(*conn, *settings));
    }
    static_cast<void>(dav::forget_password(sync_password_id(ctx)));
    return service->view(ctx);
  });
}

Result<SyncJoinResult> join_command(SyncTargetInput input, std::optional<Str> password, Str secret, bool recovery,
                                    Auth auth) {
  VX_TRY(auto settings, settings_of(input));
  if (auth->is_authenticated()) {
    return std::unexpected(SyncError::text(SyncError::Kind::AlreadyInitialized,
                                           "Déconnectez-vous avant de rejoindre un compte synchronisé."));
  }
  return run_blocking<SyncError>([settings, password = std::move(password), s = SecretString::take(secret), recovery,
                                  auth]() mutable -> Result<SyncJoinResult> {
    VX_TRY(auto server_password, password_for(settings, password, std::nullopt));
    VX_TRY(auto target, open_target(settings, server_password));
    JoinRequest request{auth->auth_dir(), auth->db_path(), std::move(s), recovery};
    VX_TRY(auto joined, join(*target, request));
    if (settings.kind == "webdav") {
      static_cast<void>(dav::store_password(sync_password_id(joined.tenant), server_password.view()));
    }
    return SyncJoinResult{tenant_hex(joined.tenant), static_cast<std::int64_t>(joined.first_round.rows_applied)};
  });
}

}  // namespace

VX_COMMANDS(sync) {
  using Input = Arg<SyncTargetInput>;
  table.task<SyncError>("cmd_sync_test", test_command, Input{"target"}, Opt<Str>{"password"},
                        State<TenantContextHolder>{"tenantHolder"});
  table.task<SyncError>("cmd_sync_configure", configure_command, Input{"target"}, Opt<Str>{"password"},
                        State<AuthState>{"auth"}, State<TenantContextHolder>{"tenantHolder"},
                        State<SyncService>{"sync"});
  table.task<SyncError>("cmd_sync_status", status_command, State<AuthState>{"auth"},
                        State<TenantContextHolder>{"tenantHolder"}, State<SyncService>{"sync"});
  table.task<SyncError>("cmd_sync_now", now_command, State<AuthState>{"auth"},
                        State<TenantContextHolder>{"tenantHolder"}, State<SyncService>{"sync"});
  table.task<SyncError>("cmd_sync_disable", disable_command, State<TenantContextHolder>{"tenantHolder"},
                        State<SyncService>{"sync"});
  table.task<SyncError>("cmd_sync_join", join_command, Input{"target"}, Opt<Str>{"password"}, Arg<Str>{"secret"},
                        Arg<bool>{"recoveryPhrase"}, State<AuthState>{"auth"});
}

VX_STATES(sync) {
  auto service = std::make_shared<SyncService>();
  start.states.manage(service);
  if (auto auth = start.states.get<AuthState>()) follow_sessions(service, auth);
}

}  // namespace vx::sync
