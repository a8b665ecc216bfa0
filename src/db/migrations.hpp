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

// The largest recorded version, 0 for an empty table (the table must exist).
Expected<std::int64_t, AppError> max_schema_version(db::Connection& conn);

// Applies every migration above the recorded version, up to the latest.
Expected<void, AppError> run_migrations_up_to(db::Connection& conn);
// The same runner over a given list (tests use partial or faulty lists; `up_to` stops early).
Expected<void, AppError> run_migrations(db::Connection& conn, std::span<const Migration> list,
                                        std::int64_t up_to = INT64_MAX);

}  // namespace vx
