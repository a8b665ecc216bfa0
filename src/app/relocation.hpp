#pragma once
// Moving the data folder: the data items are copied into a new folder, "storage.json" is pointed at
// it, and the old items are deleted; the process then ends and the next start opens the new folder.
//
// Nothing in the target is replaced or deleted that the move did not make there: a name the data
// folder needs ("valtrix.db", its "-wal" and "-shm", "auth", "storage.json") that the target
// already holds, as a file or a folder, refuses the move before anything is written there, with a
// message naming it. Until the pointer is written every failure deletes the copies again (only
// while they are still what was made), so the old folder stays the data folder. Before anything
// is copied the database is brought to rest: the tenant context is taken out (no new database work
// starts), every pooled connection is checked out by the move (work in flight finishes first), and
// the write-ahead log is checkpointed into the database file. Every copied file and folder is
// flushed to disk before the pointer is written and anything old goes.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/pool.hpp"

namespace vx::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kWriteProbeName = ".valtrix_write_test";

// Test seams: a failure injected before an item is copied, or before the pointer is written.
struct RelocateFaults {
  std::function<std::error_code(std::string_view item)> before_copy;
  std::function<Expected<void, AppError>()> before_pointer;
};

// The checks, the copy with rollback, the pointer and the removal of the old items. Blocks.
Expected<void, AppError> relocate_data_dir(const fs::path& current, const std::string& new_path,
                                           const fs::path& app_data_dir, const RelocateFaults* faults = nullptr);

// The database held at rest for the length of a move: every connection of the pool checked out, the
// log checkpointed. Released (connections returned) when destroyed.
class QuiescedDatabase {
 public:
  QuiescedDatabase() = default;
  QuiescedDatabase(QuiescedDatabase&&) noexcept = default;
  QuiescedDatabase& operator=(QuiescedDatabase&&) noexcept = default;
  ~QuiescedDatabase();

 private:
  friend Expected<QuiescedDatabase, AppError> quiesce_database(const DbPool& pool);
  std::vector<PooledConnection> held_;
};

// Waits for the pool's connections (work in flight ends first), then checkpoints the log with
// TRUNCATE. Blocks.
Expected<QuiescedDatabase, AppError> quiesce_database(const DbPool& pool);

}  // namespace vx::app
