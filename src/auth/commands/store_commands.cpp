// Backup, lineage and database commands. All of them answer AppError; the lineage and database
// commands say "task join error: " when their blocking step does not return.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "auth/auth_state.hpp"
#include "auth/backup/backup_format.hpp"
#include "auth/backup/backup_ops.hpp"
#include "auth/session/users.hpp"
#include "auth/store/lineage.hpp"
#include "auth/store/users.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/pool.hpp"
#include "db/tenant.hpp"
#include "db/uuid.hpp"
#include "ipc/registry.hpp"
#include "platform/storage_state.hpp"

namespace vx {
namespace {

using AuthStatePtr = std::shared_ptr<AuthState>;
using HolderPtr = std::shared_ptr<TenantContextHolder>;
// Passed to run_blocking by the lineage and database commands. Their registrations at the end
// repeat the same text as a literal, so the two must be changed together.
constexpr std::string_view kJoinError = "task join error: ";

// ---- backups -------------------------------------------------------------------------------

// Both judge the folder they write into by the shared rule for chosen files (never the data or
// application-data folder, under any name), before anything is written.
Expected<BackupCreated, AppError> cmd_backup_create(std::string dest, AuthStatePtr state,
                                                    std::shared_ptr<StorageState> storage) {
  // create_backup takes the state and the storage by reference; the captured shared pointers keep
  // both objects alive until the job ends.
  return run_blocking<AppError>([state, storage, dest = std::move(dest)]() -> Expected<BackupCreated, AppError> {
    VX_TRY(auto r, create_backup(*state, dest, *storage));
    return BackupCreated{r.path, r.size, r.created_at};
  });
}

Expected<AutoBackupCreated, AppError> cmd_backup_auto(std::string dir, std::uint32_t keep, AuthStatePtr state,
                                                      std::shared_ptr<StorageState> storage) {
  return run_blocking<AppError>(
      [state, storage, dir = std::move(dir), keep]() -> Expected<AutoBackupCreated, AppError> {
        // keep is passed on unchecked because run_auto_backup clamps it: a request for 0 still
        // keeps one backup, and 100 keeps 60.
        return run_auto_backup(*state, dir, keep, *storage);
      });
}

Expected<BackupInspection, AppError> cmd_backup_inspect(std::string path) {
  // Takes neither a session nor a secret, since only the header is read; a backup can be inspected
  // on a machine that has no account yet.
  return run_blocking<AppError>([path = std::move(path)] { return inspect_backup(path); });
}

Expected<UserProfile, AppError> cmd_backup_restore(std::string path, std::string secret, bool use_recovery,
                                                   AuthStatePtr state, HolderPtr holder) {
  // secret holds the password or the recovery phrase, and use_recovery says which; restore_backup
  // picks the envelope to open from that flag.
  auto r =
      run_blocking<AppError>([state, path = std::move(path), s = SecretString::take(secret), use_recovery]() mutable {
        return restore_backup(*state, path, std::move(s), use_recovery);
      });
  if (!r) return r;
  // restore_backup opens the session in the state but knows nothing of the holder. Without this
  // step the data commands would not get the restored tenant from it.
  install_tenant_context(*state, *holder);
  return r;
}

// ---- lineage -------------------------------------------------------------------------------

Expected<std::monostate, AppError> cmd_lineage_record(std::string kind, std::string document_id, std::string origin_id,
                                                      std::string audience, HolderPtr holder) {
  // The context is taken before the job is queued, so the record goes to the tenant that was
  // current at the time of the call, even if the holder changes meanwhile. Without a current
  // context the command fails here and no job starts.
  VX_TRY(auto ctx, holder->current());
  return run_blocking<AppError>(
      [ctx = std::move(ctx), kind = std::move(kind), document_id = std::move(document_id),
       origin_id = std::move(origin_id), audience = std::move(audience)]() -> Expected<std::monostate, AppError> {
        // The connection is obtained inside the job, so it is used on the worker and not held
        // while the job waits its turn.
        VX_TRY(auto conn, ctx.conn());
        VX_CHECK(record_lineage(conn, kind, document_id, origin_id, audience));
        return std::monostate{};
      },
      kJoinError);
}

Expected<std::vector<LineageEntry>, AppError> cmd_lineage_list(std::string kind, HolderPtr holder) {
  // As in cmd_lineage_record, the tenant is settled before the job starts, and the job owns its
  // copy of the context.
  VX_TRY(auto ctx, holder->current());
  return run_blocking<AppError>(
      [ctx = std::move(ctx), kind = std::move(kind)]() -> Expected<std::vector<LineageEntry>, AppError> {
        VX_TRY(auto conn, ctx.conn());
        return list_lineage(conn, kind);
      },
      kJoinError);
}

// ---- database ------------------------------------------------------------------------------

Expected<DbHealth, AppError> cmd_db_health_check(AuthStatePtr state) {
  // Uses the pool of the session rather than the tenant context, so the check depends on the
  // AuthState alone. A failure to get the pool is an AuthError, converted here to the AppError
  // this command answers.
  auto pool = state->pool();
  VX_CHECK_AS(pool, app_error_from_auth_error);
  return run_blocking<AppError>(
      [pool = std::move(*pool)]() -> Expected<DbHealth, AppError> {
        VX_TRY(auto conn, pool.get());
        VX_TRY(auto v, current_schema_version(*conn));
        // The last field is true only on an exact match: a database one version behind and one a
        // version ahead both give false. Both numbers are returned, so the caller can tell the two
        // cases apart.
        return DbHealth{v, LATEST_SCHEMA_VERSION, v == LATEST_SCHEMA_VERSION};
      },
      kJoinError);
}

Expected<std::optional<UserRecord>, AppError> cmd_db_get_user(std::string id, HolderPtr holder) {
  VX_TRY(auto ctx, holder->current());
  return run_blocking<AppError>(
      [ctx = std::move(ctx), id = std::move(id)]() -> Expected<std::optional<UserRecord>, AppError> {
        // The id is parsed before a connection is requested, so a malformed one is answered as
        // invalid input without touching the database.
        auto uuid = parse_uuid_text(id);
        if (!uuid) return std::unexpected(AppError::invalid_input("invalid uuid: " + uuid.error()));
        VX_TRY(auto conn, ctx.conn());
        return user_record_by_id(conn, *uuid);
      },
      kJoinError);
}

// Descriptors follow the parameter order of each handler, and their strings are the names the
// interface uses, such as "destPath" for dest. The lineage and database commands also set the join
// error prefix here; the backup commands set none, in line with their run_blocking calls, which
// pass no prefix either.
VX_COMMANDS(auth_store) {
  using Str = std::string;
  using Tenant = State<TenantContextHolder>;
  table.task<AppError>("cmd_backup_create", cmd_backup_create, PathArg{"destPath"}, State<AuthState>{"auth"},
                       State<StorageState>{"storage"});
  table.task<AppError>("cmd_backup_auto", cmd_backup_auto, PathArg{"dir"}, Arg<std::uint32_t>{"keep"},
                       State<AuthState>{"auth"}, State<StorageState>{"storage"});
  table.task<AppError>("cmd_backup_inspect", cmd_backup_inspect, PathArg{"path"});
  table.task<AppError>("cmd_backup_restore", cmd_backup_restore, PathArg{"path"}, Arg<Str>{"secret"},
                       Arg<bool>{"useRecovery"}, State<AuthState>{"auth"}, Tenant{"tenantHolder"});

  table
      .task<AppError>("cmd_lineage_record", cmd_lineage_record, Arg<Str>{"kind"}, Arg<Str>{"documentId"},
                      Arg<Str>{"originId"}, Arg<Str>{"audience"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");
  table.task<AppError>("cmd_lineage_list", cmd_lineage_list, Arg<Str>{"kind"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");

  table.task<AppError>("cmd_db_health_check", cmd_db_health_check, State<AuthState>{"state"})
      .join_error_prefix("task join error: ");
  table.task<AppError>("cmd_db_get_user", cmd_db_get_user, Arg<Str>{"id"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");
}

}  // namespace
}  // namespace vx
