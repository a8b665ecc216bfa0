// The IPC commands of sync: where this machine syncs (a folder, or a WebDAV address, user and
// password), the connection tried, the status with the last sync and the progress, a sync now,
// sync turned off, a second machine joined to an account from the target, and the texts edited on
// both machines listed and settled. The password goes
// to the credential store and nowhere else; each body runs its blocking work on the blocking pool.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "auth/auth.hpp"
#include "base/try.hpp"
#include "dav/credentials.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/state_registry.hpp"
#include "sync/commands/service.hpp"
#include "sync/commands/sync_records.hpp"
#include "sync/errors.hpp"
#include "sync/store/schema.hpp"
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

// Has the kind NotSetUp rather than Target: the place answered, but holds no account. join_failure
// gives it for a "not_found:" error.
SyncError nothing_to_join() {
  return SyncError::text(SyncError::Kind::NotSetUp,
                         "Rien à rejoindre ici : cet emplacement ne contient aucun compte synchronisé. Activez d'abord "
                         "la synchronisation sur le premier ordinateur, vers ce même dossier ou serveur.");
}

// Gives a copy of the context, which the commands capture by value for their work on the blocking
// pool. Called before run_blocking, so without a session nothing is scheduled.
Result<TenantContext> session(const Holder& holder) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(SyncError::session_required());
  return std::move(*ctx);
}

// The password given, else (for the session's own server) the one kept.
Result<dav::Secret> password_for(const TargetSettings& s, const std::optional<Str>& given,
                                 const std::optional<TenantContext>& ctx) {
  // Any kind other than "webdav" gets an empty secret, even when a password was given.
  if (s.kind != "webdav") return dav::Secret();
  // An empty text counts as no password given, so a field left blank falls through to the kept
  // one.
  if (given && !given->empty()) return dav::Secret(*given);
  if (ctx) {
    // Kept under an id made from the tenant, hence the need for a context: a join passes none and
    // must be given the password. One that can't be read ends in the same message as one never
    // stored.
    if (auto kept = dav::read_password(sync_password_id(*ctx))) return std::move(*kept);
  }
  return std::unexpected(SyncError::invalid_input("Indiquez le mot de passe du serveur WebDAV."));
}

// The engine names a target's failure by its reason ("unreachable: …", for the log): said in the
// words the status uses. Not one of those: nothing.
std::optional<SyncError> target_in_words(const SyncError& e) {
  // not_found and exists are left out on purpose of this table's callers: configure_failure and
  // join_failure each give them their own meaning.
  static constexpr std::pair<std::string_view, TargetErrorKind> kKinds[] = {
      {"unreachable", TargetErrorKind::unreachable}, {"auth", TargetErrorKind::auth},
      {"refused", TargetErrorKind::refused},         {"full", TargetErrorKind::full},
      {"garbage", TargetErrorKind::garbage},         {"too_large", TargetErrorKind::too_large},
      {"timeout", TargetErrorKind::timeout}};
  for (const auto& [name, kind] : kKinds) {
    // The colon is part of the match, so a message that merely begins with the same letters isn't
    // taken: "full: quota" gives the kind full, "fuller" gives nothing. The detail after the colon
    // is dropped.
    if (e.message.starts_with(Str(name) + ":")) return target_failure(TargetError{kind, {}});
  }
  return std::nullopt;
}

// Setting sync up refused, in the words of the settings' section; the engine's own are for the log.
SyncError configure_failure(SyncError e) {
  using K = SyncError::Kind;
  // Only the kinds a user can act on are reworded, each keeping its kind except as target_failure
  // decides; the others pass through as they came.
  switch (e.kind) {
    case K::OtherAccount:
      return SyncError::text(K::OtherAccount,
                             "Cet emplacement contient déjà les données chiffrées d'un autre compte : choisissez un "
                             "autre dossier ou serveur.");
    case K::Refused:
      return SyncError::text(K::Refused, "Le compte de cet emplacement est illisible : ses fichiers ont été modifiés.");
    case K::NotSetUp: return SyncError::text(K::NotSetUp, "Les clés de ce compte sont illisibles sur cet ordinateur.");
    case K::Target: {
      if (auto said = target_in_words(e)) return std::move(*said);
      // Both are told as not_found: "exists: a" and "not_found: a" give the same words. Tested
      // after target_in_words, which knows neither.
      if (e.message.starts_with("not_found:") || e.message.starts_with("exists:")) {
        return target_failure(TargetError{TargetErrorKind::not_found, {}});
      }
      return e;
    }
    default: return e;
  }
}

// Needs no session, so a place can be tried before any account is open. The settings are checked
// first, and bad ones are returned as an error before any blocking work.
Result<SyncConnectionTest> test_command(SyncTargetInput input, std::optional<Str> password, Holder holder) {
  VX_TRY(auto settings, settings_of(input));
  std::optional<TenantContext> ctx;
  // With a session, the kept password can stand in for one not typed; without, password_for asks
  // for it.
  if (auto c = holder->current()) ctx = std::move(*c);
  return run_blocking<SyncError>([settings, password = std::move(password), ctx]() -> Result<SyncConnectionTest> {
    VX_TRY(auto secret, password_for(settings, password, ctx));
    auto target = open_target(settings, secret);
    // A target that can't be opened is an answer of the test, not an error of the command. A
    // missing password, just above, is an error.
    if (!target) return SyncConnectionTest{false, target.error().message};
    return test_connection(**target);
  });
}

// The order of the steps matters: the place must answer, then accept this account's key, before
// the password and the settings are written and the service started. A step that fails ends the
// command, so a place refused by set_up leaves the stored settings as they were.
Result<SyncStatusView> configure_command(SyncTargetInput input, std::optional<Str> password, Auth auth, Holder holder,
                                         Service service) {
  VX_TRY(auto ctx, session(holder));
  VX_TRY(auto settings, settings_of(input));
  return run_blocking<SyncError>(
      [settings, password = std::move(password), ctx, auth, service]() -> Result<SyncStatusView> {
        VX_TRY(auto secret, password_for(settings, password, ctx));
        VX_TRY(auto target, open_target(settings, secret));
        // A failed probe is an error here, where test_command returns it as a result, because
        // nothing after it may run.
        if (auto probe = test_connection(*target); !probe.ok) {
          return std::unexpected(SyncError::text(SyncError::Kind::Target, probe.message));
        }
        // The sync key is derived from what the open session holds; with none to derive from, the
        // answer is the same as without a session.
        auto key = auth->derived_key(derive_sync_key);
        if (!key) return std::unexpected(SyncError::session_required());
        VX_CHECK_AS(set_up(ctx, *key, *target, auth->auth_dir()), configure_failure);
        if (settings.kind == "webdav") {
          // Stored before the settings row, so that new WebDAV settings aren't written when their
          // password couldn't be kept. Unlike in a join, a failure here is fatal.
          if (auto kept = dav::store_password(sync_password_id(ctx), secret.view()); !kept) {
            return std::unexpected(SyncError::internal(kept.error().message));
          }
        }
        auto conn = ctx.conn();
        if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
        VX_CHECK(write_target_settings(*conn, settings));
        // Hands the target over to the service, so it must stay the last use of target; set_up
        // above still needed it.
        VX_CHECK(service->start(*auth, ctx, std::move(target)));
        return service->view(ctx);
      });
}

// Answers even when sync can't start: the failure is put in the view rather than returned. Only a
// missing session or a view that can't be built is an error.
Result<SyncStatusView> status_command(Auth auth, Holder holder, Service service) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, auth, service]() -> Result<SyncStatusView> {
    // The first look of the session starts the sync it had (a target gone is shown, not fatal).
    auto started = service->ensure_started(*auth, ctx);
    VX_TRY(auto view, service->view(ctx));
    // A message the view already has is kept; the start's failure only fills an empty place.
    if (!started && !view.message) view.message = started.error().message;
    return view;
  });
}

// Stricter than the status: a sync that can't start is returned as an error, since the user asked
// for one.
Result<SyncStatusView> now_command(Auth auth, Holder holder, Service service) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, auth, service]() -> Result<SyncStatusView> {
    VX_CHECK(service->ensure_started(*auth, ctx));
    VX_TRY(auto view, service->view(ctx));
    // ensure_started can succeed with no sync set up or with it turned off, so the view is what
    // tells whether there is one to ask for.
    if (!view.configured || !view.enabled) return std::unexpected(SyncError::plain(SyncError::Kind::NotSetUp));
    service->demand();
    // The view was taken before the demand, so it shows the state from before the sync just asked
    // for.
    return view;
  });
}

Result<SyncStatusView> disable_command(Holder holder, Service service) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, service]() -> Result<SyncStatusView> {
    // Stopped before the database is touched: an error further on still leaves this session's sync
    // stopped.
    service->stop();
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
    VX_TRY(auto settings, read_target_settings(*conn));
    // The row is kept with enabled set to false, so the place stays known. With no row there is
    // nothing to turn off, and the command still succeeds.
    if (settings) {
      settings->enabled = false;
      VX_CHECK(write_target_settings(*conn, *settings));
    }
    // The outcome is ignored: for a folder no password was stored, and one that can't be removed
    // must not make turning sync off fail.
    static_cast<void>(dav::forget_password(sync_password_id(ctx)));
    return service->view(ctx);
  });
}

// A join's failure in the words of the first launch's form.
SyncError join_failure(SyncError e) {
  using K = SyncError::Kind;
  const Str detail = e.message;
  // The same kinds as in configure_failure read differently here: OtherAccount, for one, means a
  // place mixing several accounts, not a place belonging to someone else.
  switch (e.kind) {
    case K::WrongSecret:
      return SyncError::text(
          K::WrongSecret,
          "Ce mot de passe (ou cette phrase) n'ouvre pas le compte de cet emplacement : vérifiez-le, "
          "tel qu'il est sur le premier ordinateur.");
    case K::Refused:
      return SyncError::text(K::Refused, "Le compte de cet emplacement est illisible : ses fichiers ont été modifiés.");
    case K::OtherAccount:
      return SyncError::text(K::OtherAccount, "Cet emplacement mêle les fichiers de plusieurs comptes.");
    case K::AlreadyInitialized:
      return SyncError::text(K::AlreadyInitialized, "Un compte existe déjà sur cet ordinateur.");
    case K::Target: {
      // The commands' own are French already.
      if (auto said = target_in_words(e)) return std::move(*said);
      // Reached because target_in_words has no entry for not_found: a file absent from a place
      // that answers is read as no account there.
      if (detail.starts_with("not_found:")) return nothing_to_join();
      return e;
    }
    default: return e;
  }
}

// The one command that requires that no session be open. It is refused before the blocking work,
// so the target isn't contacted.
Result<SyncJoinResult> join_command(SyncTargetInput input, std::optional<Str> password, Str secret, bool recovery,
                                    Auth auth) {
  VX_TRY(auto settings, settings_of(input));
  if (auth->is_authenticated()) {
    return std::unexpected(SyncError::text(SyncError::Kind::AlreadyInitialized,
                                           "Déconnectez-vous avant de rejoindre un compte synchronisé."));
  }
  // The typed secret goes straight into a SecretString; the lambda is mutable so that it can be
  // moved on into the request.
  return run_blocking<SyncError>([settings, password = std::move(password), s = SecretString::take(secret), recovery,
                                  auth]() mutable -> Result<SyncJoinResult> {
    // No context is passed, so a WebDAV password must be typed: there is no tenant yet to have one
    // kept.
    VX_TRY(auto server_password, password_for(settings, password, std::nullopt));
    VX_TRY(auto target, open_target(settings, server_password));
    // Whether the place answers, then whether an account is there, before the password's work.
    if (auto probe = test_connection(*target); !probe.ok) {
      return std::unexpected(SyncError::text(SyncError::Kind::Target, probe.message));
    }
    JoinRequest request{auth->auth_dir(), auth->db_path(), std::move(s), recovery};
    // join gives the tenant, under whose id the server password is then stored; this is why it
    // can't be stored sooner.
    VX_TRY_AS(auto joined, join(*target, request), join_failure);
    if (settings.kind == "webdav") {
      // By now the account is on this machine, so a password that can't be kept doesn't turn the
      // join into a failure.
      static_cast<void>(dav::store_password(sync_password_id(joined.tenant), server_password.view()));
    }
    return SyncJoinResult{tenant_hex(joined.tenant), static_cast<std::int64_t>(joined.first_round.rows_applied)};
  });
}

// The record a conflict belongs to: its id when the key is one text (a note, a document).
Str row_id_of(const Str& key) {
  // A key of one text part gives that text. One of two parts, one whose part isn't text, or one
  // that doesn't parse is returned whole, so the result is never lost, only less readable.
  auto parts = parse_row_key(key);
  if (parts && parts->size() == 1) {
    if (const auto* t = (*parts)[0].as_text()) return *t;
  }
  return key;
}

Result<std::vector<SyncConflictView>> conflicts_command(Holder holder) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx]() -> Result<std::vector<SyncConflictView>> {
    VX_TRY(auto open, conflicts(ctx));
    std::vector<SyncConflictView> out;
    out.reserve(open.size());
    for (auto& c : open) {
      // The fields are moved out of open, which isn't used again; row_id_of only reads c.row and
      // gives its own string.
      out.push_back(
          {std::move(c.id), std::move(c.table), row_id_of(c.row), std::move(c.name), std::move(c.text), c.created_at});
    }
    return out;
  });
}

// Looks the id up among the open conflicts, then dismisses it. The result carries no data, so the
// caller lists the conflicts again to see what is left.
Result<std::monostate> resolve_command(Str id, Holder holder) {
  VX_TRY(auto ctx, session(holder));
  return run_blocking<SyncError>([ctx, id = std::move(id)]() -> Result<std::monostate> {
    // Only an open one: settling it twice (two windows, the other machine first) says so.
    VX_TRY(auto open, conflicts(ctx));
    // An id that never existed gets the same answer as one already settled, since only the open
    // ones are looked at.
    if (std::ranges::none_of(open, [&](const Conflict& c) { return c.id == id; })) {
      return std::unexpected(SyncError::invalid_input("Ce conflit n'existe plus : il a déjà été réglé."));
    }
    VX_CHECK(dismiss_conflict(ctx, id));
    return std::monostate{};
  });
}

}  // namespace

// The arguments are listed in the order of each function's parameters. The quoted names are the
// ones the caller uses, so changing one breaks its callers.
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
  // "recoveryPhrase" is a flag saying that the secret is a recovery phrase, not the phrase itself.
  // No tenant holder is asked for, as a join runs without a session.
  table.task<SyncError>("cmd_sync_join", join_command, Input{"target"}, Opt<Str>{"password"}, Arg<Str>{"secret"},
                        Arg<bool>{"recoveryPhrase"}, State<AuthState>{"auth"});
  table.task<SyncError>("cmd_sync_conflicts", conflicts_command, State<TenantContextHolder>{"tenantHolder"});
  table.task<SyncError>("cmd_sync_resolve_conflict", resolve_command, Arg<Str>{"id"},
                        State<TenantContextHolder>{"tenantHolder"});
}

// One service is made at start and shared by the commands that ask for it, so they all act on the
// same running sync.
VX_STATES(sync) {
  auto service = std::make_shared<SyncService>();
  start.states.manage(service);
  // Sessions are followed only when the AuthState is already registered at this point; otherwise
  // sync starts through ensure_started or a configure.
  if (auto auth = start.states.get<AuthState>()) follow_sessions(service, auth);
}

}  // namespace vx::sync
