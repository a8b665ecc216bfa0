/*
 * Turns target settings into a checked, open target and keeps one background sync running for the
 * open session. Input passes through settings_of and open_target; start then derives the session's
 * key, builds an Active and hands its pass to a ScheduleRunner. Each pass publishes the key
 * envelope, then calls run_once, and its outcome reaches the settings screen through view. The
 * mutex guards only the active_ pointer, so slow work is done on an Active taken out or copied
 * under the lock. Login and logout hooks drive ensure_started, demand and stop.
 */
#include "sync/commands/service.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>

#include "base/try.hpp"
#include "dav/credentials.hpp"
#include "sync/folder_target.hpp"
#include "sync/sync.hpp"
#include "sync/target_watch.hpp"
#include "sync/webdav_target.hpp"

namespace vx::sync {

namespace {

SyncError invalid(std::string m) { return SyncError::invalid_input(std::move(m)); }

// Strips spaces, tabs and line ends at both ends and keeps inner ones; an absent or blank value
// gives an empty string. For " ab ", b is 1 and the last kept index 2, so 2 - 1 + 1 = 2 characters
// remain.
std::string trimmed(const std::optional<std::string>& s) {
  if (!s) return {};
  const auto b = s->find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s->substr(b, s->find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// Only the kind picks the text shown; the error's technical detail is dropped.
SyncError target_failure(const TargetError& e) {
  return SyncError::text(SyncError::Kind::Target, target_problem(e.kind));
}

Expected<TargetSettings, SyncError> settings_of(const SyncTargetInput& input) {
  TargetSettings s;
  s.kind = input.kind;
  if (input.kind == "folder") {
    s.folder = trimmed(input.folder);
    // A relative path would depend on the process's working directory. Whether the folder exists
    // is left to open_target.
    if (s.folder.empty() || !std::filesystem::path(s.folder).is_absolute()) {
      return std::unexpected(invalid("Choisissez un dossier (un chemin complet)."));
    }
    return s;
  }
  if (input.kind == "webdav") {
    s.address = trimmed(input.address);
    s.user = trimmed(input.user);
    if (s.address.empty()) return std::unexpected(invalid("Indiquez l'adresse du serveur WebDAV."));
    if (s.user.empty()) return std::unexpected(invalid("Indiquez l'identifiant du serveur WebDAV."));
    return s;
  }
  return std::unexpected(invalid("Choisissez un dossier ou un serveur WebDAV."));
}

Expected<std::unique_ptr<Target>, SyncError> open_target(const TargetSettings& settings, const dav::Secret& password) {
  // Any kind other than "folder" is opened as WebDAV, so the settings must already have passed
  // settings_of or come from the store.
  if (settings.kind == "folder") {
    auto t = FolderTarget::open(settings.folder);
    if (!t) {
      if (t.error().kind == TargetErrorKind::unreachable) {
        return std::unexpected(
            SyncError::text(SyncError::Kind::Target, "Le dossier de synchronisation est introuvable."));
      }
      // The error_code overloads keep a file system error from throwing; one simply leads to the
      // general text below.
      std::error_code ec;
      if (std::filesystem::exists(settings.folder, ec) && !std::filesystem::is_directory(settings.folder, ec)) {
        return std::unexpected(SyncError::text(
            SyncError::Kind::Target, "Ce chemin mène à un fichier, pas à un dossier : choisissez un dossier."));
      }
      return std::unexpected(target_failure(t.error()));
    }
    return std::unique_ptr<Target>(std::move(*t));
  }
  auto t = WebDavTarget::open(settings.address, settings.user, password);
  if (!t) {
    return std::unexpected(SyncError::text(
        SyncError::Kind::Target,
        "Adresse refusée : une adresse https:// est demandée (http:// seulement vers cet ordinateur)."));
  }
  return std::unique_ptr<Target>(std::move(*t));
}

SyncConnectionTest test_connection(Target& target) {
  auto listed = target.list("", 100'000);
  // A root with more entries than the limit still proves that the target answered, so too_large
  // counts as success.
  if (!listed && listed.error().kind != TargetErrorKind::too_large) {
    return {false, target_problem(listed.error().kind)};
  }
  return {true, "Connexion réussie."};
}

// What one running sync owns. Members are destroyed in reverse order, so the runner, declared
// last, goes before the target, key and context its pass uses.
struct SyncService::Active {
  Active(TenantContext c, std::filesystem::path auth) : ctx(std::move(c)), auth_dir(std::move(auth)) {}
  TenantContext ctx;
  std::filesystem::path auth_dir;
  Key32 key;
  std::unique_ptr<Target> target;
  // Atomic because a pass writes it while view may read it from another thread.
  std::atomic<std::int64_t> refused{0};
  std::unique_ptr<ScheduleRunner> runner;
};

SyncService::SyncService(ScheduleConfig config) : config_(config) {}

SyncService::~SyncService() { stop(); }

Expected<void, SyncError> SyncService::start(const AuthState& auth, const TenantContext& ctx,
                                             std::unique_ptr<Target> target) {
  // The key is derived before the old sync is stopped: without an open session, start fails and
  // leaves a running sync as it was.
  auto key = auth.derived_key(derive_sync_key);
  if (!key) return std::unexpected(SyncError::session_required());
  stop();
  auto active = std::make_shared<Active>(ctx, auth.auth_dir());
  active->key = *key;
  active->target = std::move(target);
  // The callbacks hold a plain pointer: a shared_ptr kept by the runner, which Active owns, would
  // form a cycle and never be freed.
  Active* a = active.get();
  const PassFn pass = [a](const PassProgressFn& progress) -> TargetResult<void> {
    WatchedTarget watched(*a->target);
    // A new password here reaches the target's envelope before anything else of the pass.
    if (auto published = publish_key_envelope(a->ctx, watched, a->auth_dir); !published) {
      // The target's own failure is preferred because its kind is still known here, while the
      // error returned has already been flattened to text.
      if (watched.last_failure()) return std::unexpected(*watched.last_failure());
      return std::unexpected(TargetError{TargetErrorKind::refused, published.error().message});
    }
    auto report = run_once(a->ctx, a->key, watched, [&](const Progress& p) {
      const std::string step = p.phase == "push"       ? "Envoi des modifications"
                               : p.phase == "snapshot" ? "Instantané du compte"
                                                       : "Réception des modifications";
      progress({p.done, p.total, step});
    });
    if (report) {
      // Refused files do not fail the pass; they are only counted. A pass that fails leaves the
      // previous count in place.
      a->refused = static_cast<std::int64_t>(report->refused.size());
      return {};
    }
    if (watched.last_failure()) return std::unexpected(*watched.last_failure());
    // A failure of this machine's own (its database): told as a refusal, retried the same way.
    return std::unexpected(TargetError{TargetErrorKind::refused, report.error().message});
  };
  const auto pending = [a]() -> std::int64_t {
    auto s = status(a->ctx);
    return s ? s->pending_rows : 0;
  };
  active->runner = std::make_unique<ScheduleRunner>(config_, pass, system_clock(), pending);
  active->runner->start();
  // Locked only now, since stop() above takes the same non-recursive mutex and would deadlock.
  std::lock_guard lock(mu_);
  active_ = std::move(active);
  return {};
}

Expected<void, SyncError> SyncService::ensure_started(const AuthState& auth, const TenantContext& ctx) {
  {
    std::lock_guard lock(mu_);
    // A sync already running for this tenant is kept without reading the settings again; changed
    // settings take effect through start.
    if (active_ && active_->ctx.tenant_id == ctx.tenant_id) return {};
  }
  auto conn = ctx.conn();
  if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
  VX_TRY(auto settings, read_target_settings(*conn));
  // No configuration, or one turned off, is a success with nothing started.
  if (!settings || !settings->enabled) return {};
  dav::Secret password;
  // The settings hold no password, so it comes from the credential store; a folder target gets an
  // empty one.
  if (settings->kind == "webdav") {
    auto kept = dav::read_password(sync_password_id(ctx));
    if (!kept) return std::unexpected(SyncError::text(SyncError::Kind::Target, "Mot de passe du serveur introuvable."));
    password = std::move(*kept);
  }
  VX_TRY(auto target, open_target(*settings, password));
  if (auto c = ensure_capture(ctx); !c) return c;
  return start(auth, ctx, std::move(target));
}

void SyncService::stop() {
  std::shared_ptr<Active> gone;
  {
    std::lock_guard lock(mu_);
    // Moving the pointer out empties active_, so a second stop finds nothing to do, and the runner
    // is stopped without blocking demand or view on the mutex.
    gone = std::move(active_);
  }
  if (!gone) return;
  // The runner stops before the key is wiped, because a pass reads that key. The wipe is explicit
  // since a concurrent view may still hold the Active.
  gone->runner->stop();
  gone->key.wipe();
}

void SyncService::demand() {
  std::lock_guard lock(mu_);
  // Called under the lock so that stop cannot take the runner away in between.
  if (active_) active_->runner->demand();
}

Expected<SyncStatusView, SyncError> SyncService::view(const TenantContext& ctx) {
  SyncStatusView v;
  auto conn = ctx.conn();
  if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
  VX_TRY(auto settings, read_target_settings(*conn));
  if (settings) {
    v.configured = true;
    v.enabled = settings->enabled;
    v.kind = settings->kind;
    v.folder = settings->folder;
    v.address = settings->address;
    v.user = settings->user;
  }
  // Failed counts stay at 0 rather than failing the whole view, unlike unreadable settings above.
  if (auto s = status(ctx)) {
    v.pending_changes = s->pending_rows;
    v.open_conflicts = s->open_conflicts;
  }
  std::shared_ptr<Active> active;
  {
    std::lock_guard lock(mu_);
    // The copy keeps the Active alive after the lock is released, even if stop runs meanwhile.
    // Another tenant's sync is not shown.
    if (active_ && active_->ctx.tenant_id == ctx.tenant_id) active = active_;
  }
  if (active) {
    const RunnerStatus r = active->runner->status();
    v.running = r.running;
    v.step = r.running ? r.progress.step : std::string();
    v.done = static_cast<std::int64_t>(r.progress.done);
    v.total = static_cast<std::int64_t>(r.progress.total);
    v.last_sync_at = r.last_success_ms;
    v.message = r.message;
    v.next_try_at = r.next_try_ms;
    v.refused_files = active->refused;
  }
  return v;
}

void follow_sessions(const std::shared_ptr<SyncService>& service, const std::shared_ptr<AuthState>& auth) {
  // The hooks live in auth: a strong pointer to auth would keep it alive through itself, and one
  // to the service would tie its life to auth's.
  const std::weak_ptr<SyncService> weak_service = service;
  const std::weak_ptr<AuthState> weak_auth = auth;
  auth->login_hooks().subscribe([weak_service, weak_auth] {
    auto s = weak_service.lock();
    auto a = weak_auth.lock();
    if (!s || !a) return;
    auto ctx = a->tenant_context();
    if (!ctx) return;
    // A failure is only logged, so the login goes on without sync.
    if (auto started = s->ensure_started(*a, *ctx); !started) {
      spdlog::warn("sync : non démarrée à l'ouverture de la session : {}", started.error().message);
      return;
    }
    // A session opened again over a running sync (a new password, a recovery): a pass now, which
    // carries the new key envelope to the target.
    s->demand();
  });
  auth->logout_hooks().subscribe([weak_service] {
    if (auto s = weak_service.lock()) s->stop();
  });
}

}  // namespace vx::sync
