#pragma once
// What other rooms may call of sync: setting an account up on a target, one round of pull and
// push, joining a second machine, and the state the window shows. docs/sync.md holds the format
// and the merge rules.
//
// Every operation blocks (the database, the target, Argon2id for a join): run them on the
// blocking pool. None of them changes data from a file it refused; a refusal is reported with its
// reason and the file's name, and the round goes on with the other devices' files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "sync/errors.hpp"
#include "sync/target.hpp"

namespace vx::sync {

// The context of the sync key, derived from the account's database key (never the key itself).
// Frozen: every file ever written to a target depends on it.
inline constexpr std::string_view kSyncKeyContext = "valtrix sync v1";
Key32 derive_sync_key(const Key32& db_key);

// Why a file of the target was refused (docs/sync.md, in the order they are checked).
enum class Refusal { truncated, altered, renamed, foreign, replayed, missing, rolled_back, malformed };
std::string_view refusal_name(Refusal r);  // "truncated", ...
struct RefusedFile {
  Refusal reason;
  std::string name;  // the file's name on the target
};

struct Progress {
  std::string_view phase;  // "pull", "snapshot", "push"
  std::size_t done = 0;
  std::size_t total = 0;
};
using ProgressFn = std::function<void(const Progress&)>;

struct RunReport {
  std::size_t files_applied = 0;  // segments and snapshots applied in this round
  std::size_t rows_applied = 0;   // remote rows that changed something here
  std::size_t rows_pushed = 0;    // local rows sealed and acknowledged by the target
  std::size_t conflicts = 0;      // new versions "conflit — <device>" made in this round
  std::size_t parts_swept = 0;    // files this device's writes cut short had left on the target
  std::vector<RefusedFile> refused;
};

// Makes this database an account on `target` (or checks it is the one already there): the
// capture of writes starts, the key files of `auth_dir` are written as `account/envelope`, and a
// first snapshot of everything is queued for the next round. Safe to call again.
Expected<void, SyncError> set_up(const TenantContext& ctx, const Key32& sync_key, Target& target,
                                 const std::filesystem::path& auth_dir);

// The capture triggers made again where the schema changed since (a migration that rebuilt a
// table drops them): called when a session opens, before the first write. Nothing without sync.
Expected<void, SyncError> ensure_capture(const TenantContext& ctx);

// The account's key envelope on the target replaced by the key files of `auth_dir` when they
// changed here since this machine last put the envelope there or took it (a new password, a
// restore with the recovery phrase): written aside and moved over the old one, never rewritten in
// place. A machine joining afterwards opens it with the new password and is refused with the old
// one. True when it was replaced; false when nothing changed or sync is not set up. A machine whose
// files did not change never puts them back over a newer envelope.
Expected<bool, SyncError> publish_key_envelope(const TenantContext& ctx, Target& target,
                                               const std::filesystem::path& auth_dir);

// One round: the other devices' heads, snapshots and segments pulled and merged, then this
// device's changes sealed and pushed. A crash anywhere loses nothing acknowledged and applies
// nothing twice; the next round carries on. NotSetUp before set_up or join.
Expected<RunReport, SyncError> run_once(const TenantContext& ctx, const Key32& sync_key, Target& target,
                                        const ProgressFn& progress = {});

// A second machine: reads `account/envelope`, opens the database key with the password (or, with
// `recovery_phrase`, the recovery phrase), writes the key files into `auth_dir` and a new database
// at `db_path` of the same account with its own installation id, then takes the newest snapshot
// and the segments since. Afterwards the user signs in with the account's password as on the
// first machine. WrongSecret for a secret that opens nothing; AlreadyInitialized when `auth_dir`
// already holds an account.
struct JoinRequest {
  std::filesystem::path auth_dir;
  std::filesystem::path db_path;
  SecretString secret;
  bool recovery_phrase = false;
};
struct Joined {
  TenantId tenant{};
  RunReport first_round;
};
Expected<Joined, SyncError> join(Target& target, const JoinRequest& request, const ProgressFn& progress = {});

struct Status {
  bool set_up = false;
  std::int64_t pending_rows = 0;  // rows changed here and not yet acknowledged by the target
  std::int64_t last_seq = 0;      // this device's last acknowledged segment
  std::int64_t open_conflicts = 0;
};
Expected<Status, SyncError> status(const TenantContext& ctx);

// A text or cell edited on both sides: the version kept aside, which the window lists.
struct Conflict {
  std::string id;
  std::string table;  // e.g. "nuvra_notes"
  std::string row;    // the row's key as stored by sync
  std::string column;
  std::string name;   // "conflit — <device>"
  std::string text;   // the other side's value
  std::int64_t created_at = 0;
};
Expected<std::vector<Conflict>, SyncError> conflicts(const TenantContext& ctx);
// The conflict marked as seen (it leaves the list; the version stays until the user drops it).
Expected<void, SyncError> dismiss_conflict(const TenantContext& ctx, std::string_view id);

}  // namespace vx::sync
