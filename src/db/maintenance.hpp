#pragma once
// Statements on the database file as a whole rather than on rows: the write-ahead log emptied into
// the file, a consistent copy of the file, and the write lock held while the file itself is read.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx::db {

// Checkpoints the log and truncates it. Answers SQLite's "busy" flag (nonzero when a reader kept
// the log from emptying), none when the pragma gave no row.
Expected<std::optional<std::int64_t>, AppError> checkpoint_truncate(Connection& conn);
// A consistent copy of the database (encrypted as it is) written to `path`, which must not exist;
// a failure is a Db error "VACUUM INTO: <SQLite's message>".
Expected<void, AppError> vacuum_into(Connection& conn, const std::string& path);
// Takes the write lock (BEGIN IMMEDIATE) until release_write_lock: no commit changes the file in
// between. Nothing is written under it; the release rolls the empty transaction back.
Expected<void, AppError> hold_write_lock(Connection& conn);
Expected<void, AppError> release_write_lock(Connection& conn);

}  // namespace vx::db
