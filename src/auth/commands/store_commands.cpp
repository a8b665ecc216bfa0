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
#include "auth/lineage/lineage.hpp"
#include "auth/session/users.hpp"
#include "base/expected.hpp"
#include "db/pool.hpp"
#include "db/tenant.hpp"
#include "db/uuid.hpp"
#include "ipc/registry.hpp"
#include "platform/storage_state.hpp"

namespace vx {
namespace {

using AuthStatePtr = std::shared_ptr<AuthState>;
using HolderPtr = std::shared_ptr<TenantContextHolder>;
constexpr std::string_view kJoinError = "task join error: ";

// ---- backups -------------------------------------------------------------------------------

// Both judge the folder they write into by the shared rule for chosen files (never the data or
// application-data folder, under any name), before anything is written.
Expected<BackupCreated, AppError> cmd_backup_create(std::string dest, AuthStatePtr state,
                                                    std::shared_ptr<StorageState> storage) {
  return run_blocking<AppError>([state, storage, dest = std::move(dest)]() -> Expected<BackupCreated, AppError> {
    auto r = create_backup(*state, dest, *storage);
    if (!r) return std::unexpected(r.error());
    return BackupCreated{r->path, r->size, r->created_at};
  });
}

Expected<AutoBackupCreated, AppError> cmd_backup_auto(std::string dir, std::uint32_t keep, AuthStatePtr state,
                                                      std::shared_ptr<StorageState> storage) {
  return run_blocking<AppError>(
      [state, storage, dir = std::move(dir), keep]() -> Expected<AutoBackupCreated, AppError> {
        return run_auto_backup(*state, dir, keep, *storage);
      });
}

Expected<BackupInspection, AppError> cmd_backup_inspect(std::string path) {
  return run_blocking<AppError>([path = std::move(path)] { return inspect_backup(path); });
}

Expected<UserProfile, AppError> cmd_backup_restore(std::string path, std::string secret, bool use_recovery,
                                                   AuthStatePtr state, HolderPtr holder) {
  auto r =
      run_blocking<AppError>([state, path = std::move(path), s = SecretString::take(secret), use_recovery]() mutable {
        return restore_backup(*state, path, std::move(s), use_recovery);
      });
  if (!r) return r;
  install_tenant_context(*state, *holder);
  return r;
}

// ---- lineage -------------------------------------------------------------------------------

Expected<std::monostate, AppError> cmd_lineage_record(std::string kind, std::string document_id, std::string origin_id,
                                                      std::string audience, HolderPtr holder) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(ctx.error());
  return run_blocking<AppError>(
      [ctx = std::move(*ctx), kind = std::move(kind), document_id = std::move(document_id),
       origin_id = std::move(origin_id), audience = std::move(audience)]() -> Expected<std::monostate, AppError> {
        auto conn = ctx.conn();
        if (!conn) return std::unexpected(conn.error());
        if (auto r = record_lineage(*conn, kind, document_id, origin_id, audience); !r)
          return std::unexpected(r.error());
        return std::monostate{};
      },
      kJoinError);
}

Expected<std::vector<LineageEntry>, AppError> cmd_lineage_list(std::string kind, HolderPtr holder) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(ctx.error());
  return run_blocking<AppError>(
      [ctx = std::move(*ctx), kind = std::move(kind)]() -> Expected<std::vector<LineageEntry>, AppError> {
        auto conn = ctx.conn();
        if (!conn) return std::unexpected(conn.error());
        return list_lineage(*conn, kind);
      },
      kJoinError);
}

// ---- database ------------------------------------------------------------------------------

Expected<DbHealth, AppError> cmd_db_health_check(AuthStatePtr state) {
  auto pool = state->pool();
  if (!pool) return std::unexpected(app_error_from_auth_error(pool.error()));
  return run_blocking<AppError>(
      [pool = std::move(*pool)]() -> Expected<DbHealth, AppError> {
        auto conn = pool.get();
        if (!conn) return std::unexpected(conn.error());
        auto v = current_schema_version(**conn);
        if (!v) return std::unexpected(v.error());
        return DbHealth{*v, LATEST_SCHEMA_VERSION, *v == LATEST_SCHEMA_VERSION};
      },
      kJoinError);
}

Expected<std::optional<UserRecord>, AppError> cmd_db_get_user(std::string id, HolderPtr holder) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(ctx.error());
  return run_blocking<AppError>(
      [ctx = std::move(*ctx), id = std::move(id)]() -> Expected<std::optional<UserRecord>, AppError> {
        auto uuid = parse_uuid_text(id);
        if (!uuid) return std::unexpected(AppError::invalid_input("invalid uuid: " + uuid.error()));
        auto conn = ctx.conn();
        if (!conn) return std::unexpected(conn.error());
        return conn->query_one(
            "SELECT id, display_name, email FROM gardo_users WHERE tenant_id = :tenant AND id = :id",
            {{":id", db::Blob(uuid->begin(), uuid->end())}}, [](const db::Row& r) -> Expected<UserRecord, AppError> {
              auto blob = r.try_blob(0);
              if (!blob) return std::unexpected(blob.error());
              if (blob->size() != 16) {
                return std::unexpected(AppError::db(fmt::format("user id of {} bytes, expected 16", blob->size())));
              }
              auto name = r.try_text(1);
              if (!name) return std::unexpected(name.error());
              auto email = r.try_opt_text(2);
              if (!email) return std::unexpected(email.error());
              UserRecord u;
              std::copy(blob->begin(), blob->end(), u.id.begin());
              u.display_name = std::move(*name);
              u.email = std::move(*email);
              return u;
            });
      },
      kJoinError);
}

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
