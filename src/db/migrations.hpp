#pragma once
// The ordered schema migrations (one SQL file each under migrations/, compiled into the program)
// and the runner that applies the pending ones, one transaction per migration.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx {

struct Migration {
  std::int64_t version;
  std::string_view name;
  std::string_view sql;
};

// Versions 1 to LATEST_SCHEMA_VERSION, in order, no gap.
std::span<const Migration> migrations();

// Code a migration runs after its SQL, in the same transaction, for a change SQL cannot make (a
// module's own rules over the rows, across every tenant); its failure fails the migration like
// the SQL's. A module registers its steps once, where its code is linked in:
//
//   VX_MIGRATION_STEP(52, dayra_rezone_exceptions) { ...uses conn...; return {}; }
//
// A version without a step runs its SQL alone.
using MigrationStep = Expected<void, AppError> (*)(db::Connection& conn);
struct MigrationStepRegistrar {
  MigrationStepRegistrar(std::int64_t version, MigrationStep step);
};
// The step registered for `version`, or none.
MigrationStep migration_step(std::int64_t version);

#define VX_MIGRATION_STEP(version, name)                                                                       \
  static ::vx::Expected<void, ::vx::AppError> vx_migration_step_##name(::vx::db::Connection& conn);            \
  static const ::vx::MigrationStepRegistrar vx_migration_registrar_##name(version, &vx_migration_step_##name); \
  static ::vx::Expected<void, ::vx::AppError> vx_migration_step_##name([[maybe_unused]] ::vx::db::Connection& conn)

// The largest recorded version, 0 for an empty table (the table must exist).
Expected<std::int64_t, AppError> max_schema_version(db::Connection& conn);

// Applies every migration above the recorded version, up to the latest.
Expected<void, AppError> run_migrations_up_to(db::Connection& conn);
// The same runner over a given list (tests use partial or faulty lists; `up_to` stops early).
Expected<void, AppError> run_migrations(db::Connection& conn, std::span<const Migration> list,
                                        std::int64_t up_to = INT64_MAX);

}  // namespace vx
