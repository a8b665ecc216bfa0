#pragma once
// The account operations that open a session or change the key envelopes: first-launch test,
// account creation (with its guard against a repeated submission), setting aside a database left
// without key files, login, password change and restore with the recovery phrase.
//
// All of them block (Argon2id, the database): run them on the blocking pool. Each wipes the
// secrets it receives before it returns.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "auth/auth_state.hpp"
#include "auth/crypto/secret.hpp"
#include "auth/errors.hpp"
#include "auth/records.hpp"
#include "base/expected.hpp"

namespace vx {

// Held by every writer of the account files (the key files and a restored database): account
// creation, password change, restore with the recovery phrase, backup restore. Two of them
// interleaving could leave a database and key files that do not belong together.
std::mutex& account_files_mutex();

// True when "key_envelopes.json" or "argon2_params.json" is missing. Only "no such file" counts
// as missing: a file that cannot be examined for another reason exists as far as this test goes,
// so that account creation never writes over key files it could not see.
bool is_first_launch(const std::filesystem::path& auth_dir);
// As above, with the other failures reported (Io) instead of counted as present.
Expected<bool, AuthError> first_launch_state(const std::filesystem::path& auth_dir);

Expected<CreateUserResult, AuthError> create_user(AuthState& state, std::string_view email,
                                                  std::string_view display_name, SecretString password);
Expected<UserProfile, AuthError> login(AuthState& state, std::string_view email, SecretString password);
Expected<void, AuthError> change_password(AuthState& state, SecretString old_password, SecretString new_password);
Expected<UserProfile, AuthError> restore_with_recovery(AuthState& state, SecretString phrase,
                                                       SecretString new_password);

// Renames "valtrix.db" and its "-wal"/"-shm" files to "valtrix.db.orphelin-<ms><suffix>" (one and
// the same time for all three). Nothing happens when the database file is absent.
Expected<void, AuthError> set_aside_orphan_database(const std::filesystem::path& db_path);

// The monotonic clock of the recent-creation list, replaceable in tests.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_recent_creation_clock(MonotonicClock clock);
// Empties the recent-creation list (wiping the phrases it holds).
void clear_recent_creations();

}  // namespace vx
