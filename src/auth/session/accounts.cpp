/*
 * Creates an account, logs in, changes the password and recovers with the phrase, all around one
 * database key kept wrapped in the key envelopes. An existing account's key comes from
 * read_key_files and unwrap_or, opens the database through open_database, and goes to open_session
 * with the user, pool and tenant. Password change and recovery only rewrap that key, so the
 * database is not re-encrypted. The mutex in RecentCreations covers the recent creations and
 * account_files_mutex the key files; create_user takes them in that order, and other code needing
 * both must do the same.
 */
#include "auth/session/accounts.hpp"

#include <deque>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/errors.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/bip39.hpp"
#include "auth/keys/key_files.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/session/tenant_id.hpp"
#include "auth/session/users.hpp"
#include "base/blake3.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/uuid.hpp"

namespace vx {
namespace fs = std::filesystem;

namespace {

// The result is a bare copy of the key bytes: the caller has to wipe it, as open_session_pool
// does.
DbKey raw_key(const Key32& k) {
  DbKey out{};
  std::copy(k.data(), k.data() + 32, out.begin());
  return out;
}

// open_pool takes a plain array; this copy is wiped as soon as the pool is open.
Expected<DbPool, AuthError> open_session_pool(const fs::path& db_path, const Key32& key) {
  VX_CHECK_AS(create_parent_dirs(db_path), AuthError::io);
  DbKey k = raw_key(key);
  auto pool = open_pool(db_path, k);
  // Done before the result is looked at, so a failed open clears the copy too.
  secure_zero(k.data(), k.size());
  if (!pool) return std::unexpected(AuthError::database("init pool failed: " + pool.error().display()));
  return std::move(*pool);
}

struct RecentCreation {
  UserProfile profile;
  SecretString recovery_phrase;
  std::chrono::steady_clock::time_point stored_at;
  blake3::Digest digest{};
};

struct RecentCreations {
  std::mutex mu;  // held for the whole of create_user
  std::deque<RecentCreation> entries;
  MonotonicClock clock;
  std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

RecentCreations& recent() {
  static RecentCreations r;
  return r;
}

// Path text as UTF-8, with any invalid sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // Length from the lead byte's high bits, 0 for a byte that cannot start a sequence. Only the
    // 10xxxxxx pattern of the following bytes is checked after that. On a mismatch one byte is
    // skipped, not the whole sequence: a text ending in E2 82 wants 3 bytes, has 2, and yields two
    // U+FFFD, one for each byte.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

blake3::Digest creation_digest(const fs::path& db_path, std::string_view email, std::string_view name,
                               const SecretString& password) {
  blake3::Hasher h;
  // Closes each part, so that e-mail "ab" with name "c" and e-mail "a" with name "bc" do not hash
  // the same bytes.
  const std::uint8_t zero[1] = {0};
  h.update(lossy_utf8(db_path.string())).update(zero);
  h.update(email).update(zero);
  h.update(name).update(zero);
  h.update(password.bytes()).update(zero);
  return h.finalize();
}

// Copies the phrase for each answer: the reply's copy can be wiped while the entry keeps its own
// for a repeat.
CreateUserResult result_of(const RecentCreation& e) {
  return CreateUserResult{e.profile, copy_secret_text(e.recovery_phrase.view())};
}

// Reads "key_envelopes.json", then "argon2_params.json".
struct KeyFiles {
  KeyEnvelopesFile envelopes;
  Argon2Params params;
};
Expected<KeyFiles, AuthError> read_key_files(const fs::path& auth_dir) {
  VX_TRY(auto env, read_key_envelopes(auth_dir / kKeyEnvelopesFile));
  VX_TRY(auto params, read_argon2_params(auth_dir / kArgon2ParamsFile));
  return KeyFiles{std::move(env), std::move(params)};
}

// Unwrapping with `secret`; a failure to open the envelope becomes `open_failure`, a missing
// envelope `missing`; decoding and derivation errors pass unchanged.
Expected<Key32, AuthError> unwrap_or(const KeyFiles& files, std::string_view role, std::span<const std::uint8_t> secret,
                                     AuthError missing, AuthError open_failure) {
  auto key = unwrap_database_key(files.envelopes, files.params, role, secret);
  if (key) return std::move(*key);
  // Only Prepare passes on the error it carries. The other two stages take the caller's wording,
  // which lets login give a missing envelope and a wrong password the same answer.
  switch (key.error().stage) {
    case UnwrapStage::NoEnvelope: return std::unexpected(std::move(missing));
    case UnwrapStage::Open: return std::unexpected(std::move(open_failure));
    case UnwrapStage::Prepare: break;
  }
  return std::unexpected(std::move(key.error().error));
}

AuthError invalid_credentials() { return AuthError::plain(AuthError::Kind::InvalidCredentials); }

// After the pool is open: the tenant id, then the user the session is for.
struct OpenedDatabase {
  DbPool pool;
  TenantId tenant{};
};
Expected<OpenedDatabase, AuthError> open_database(const fs::path& db_path, const Key32& key) {
  VX_TRY(auto pool, open_session_pool(db_path, key));
  VX_TRY(auto tenant, read_tenant_id(pool));
  return OpenedDatabase{std::move(pool), tenant};
}

}  // namespace

// Not recursive: code that holds it must not call create_user, change_password or
// restore_with_recovery, which lock it themselves. The first-launch tests and
// set_aside_orphan_database do not lock it.
std::mutex& account_files_mutex() {
  static std::mutex mu;
  return mu;
}

void set_recent_creation_clock(MonotonicClock clock) {
  std::lock_guard lock(recent().mu);
  // An empty function brings back steady_clock. The clock is called with the mutex held, so it
  // must not call back into this list's functions.
  recent().clock = std::move(clock);
}

void clear_recent_creations() {
  std::lock_guard lock(recent().mu);
  recent().entries.clear();
}

Expected<bool, AuthError> first_launch_state(const fs::path& auth_dir) {
  for (const char* name : {kKeyEnvelopesFile, kArgon2ParamsFile}) {
    std::error_code ec;
    bool exists = path_exists(auth_dir / name, ec);
    if (ec) return std::unexpected(AuthError::io(os_message(ec)));
    // One missing file settles it: the second is then not examined, and a failure to examine it
    // goes unreported.
    if (!exists) return true;
  }
  return false;
}

bool is_first_launch(const fs::path& auth_dir) {
  auto s = first_launch_state(auth_dir);
  // An error counts as "not first launch", so login goes on to the key files instead of answering
  // as if there were no account.
  return s && *s;
}

Expected<void, AuthError> set_aside_orphan_database(const fs::path& db_path) {
  std::error_code ec;
  if (!path_exists(db_path, ec)) return {};
  std::int64_t t = now_epoch_ms();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path src = db_path.string() + suffix;
    if (!path_exists(src, ec)) continue;
    // The suffix stays last, where SQLite looks for it: with t = 1700000000000, "valtrix.db-wal"
    // becomes "valtrix.db.orphelin-1700000000000-wal", still the log of the renamed database.
    fs::path dst = fmt::format("{}.orphelin-{}{}", db_path.string(), t, suffix);
    fs::rename(src, dst, ec);
    if (ec) return std::unexpected(AuthError::database("base orpheline non déplacée : " + os_message(ec)));
    spdlog::warn("base sans enveloppes mise de côté : {}", dst.string());
  }
  return {};
}

Expected<CreateUserResult, AuthError> create_user(AuthState& state, std::string_view email_in,
                                                  std::string_view display_name_in, SecretString password) {
  auto& rc = recent();
  // Kept until the return, so a second identical submission waits for the first to finish and then
  // finds its entry below.
  std::unique_lock recent_lock(rc.mu);
  const std::string email = normalize_email(email_in);
  const std::string name = normalize_display_name(display_name_in);
  const auto digest = creation_digest(state.db_path(), email, name, password);

  auto now = rc.now();
  std::erase_if(rc.entries, [&](const RecentCreation& e) {
    // Whole seconds, rounded down: an entry aged 119.9 s counts 119 and stays, one aged 120 s
    // goes.
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.stored_at).count() > 119;
  });
  // Must come before the first-launch test: the first submission has written the key files by now,
  // and its repeat would get AlreadyInitialized instead of the phrase.
  for (const auto& e : rc.entries) {
    if (e.digest == digest) return result_of(e);  // a repeated submission: nothing else runs
  }

  std::lock_guard files_lock(account_files_mutex());
  VX_TRY(const bool first, first_launch_state(state.auth_dir()));
  if (!first) return std::unexpected(AuthError::plain(AuthError::Kind::AlreadyInitialized));
  if (name.empty()) return std::unexpected(AuthError::invalid_input("Nom d'affichage obligatoire"));
  if (email.empty()) return std::unexpected(AuthError::invalid_input("Email obligatoire"));
  if (!is_valid_email(email)) return std::unexpected(AuthError::invalid_input("Format email invalide"));
  if (password.empty()) return std::unexpected(AuthError::invalid_input("Mot de passe obligatoire"));

  VX_TRY(auto keys, make_new_account_keys(password.bytes()));

  // Reached only when a key file is missing, so a database found here is left over and the new key
  // gets a fresh one. If a step up to insert_user fails, the key files are still untouched; the
  // next attempt is again a first launch and sets this database aside in turn.
  VX_CHECK(set_aside_orphan_database(state.db_path()));
  VX_TRY(auto db, open_database(state.db_path(), keys.db_key));

  UserId user_id = new_uuid_v7();
  std::int64_t created = now_epoch_ms();
  VX_CHECK(insert_user(db.pool, user_id, db.tenant, name, email, created));
  VX_CHECK(write_argon2_params(state.auth_dir() / kArgon2ParamsFile, keys.params));
  VX_CHECK(write_key_envelopes(state.auth_dir() / kKeyEnvelopesFile, keys.envelopes));
  VX_CHECK(state.open_session(user_id, keys.db_key, db.pool, db.tenant));

  RecentCreation entry;
  entry.profile = UserProfile{user_id, name, email, created, created};
  entry.recovery_phrase = keys.recovery_phrase;
  // Read again rather than reusing now, so the time spent on key derivation and the database does
  // not shorten the entry's life.
  entry.stored_at = rc.now();
  entry.digest = digest;
  CreateUserResult result = result_of(entry);
  while (rc.entries.size() >= 4) rc.entries.pop_front();
  // The loop above leaves at most 3 entries, oldest dropped first, so the list never exceeds 4.
  // The result was built before this move empties entry.
  rc.entries.push_back(std::move(entry));
  return result;
}

Expected<UserProfile, AuthError> login(AuthState& state, std::string_view email_in, SecretString password) {
  if (is_first_launch(state.auth_dir())) {
    // Same cost as a real attempt, so the answer's timing tells nothing about the account.
    std::array<std::uint8_t, kSaltLen> zero_salt{};
    auto k = derive_wrapping_key(password.bytes(), zero_salt, default_argon2_params());
    return std::unexpected(invalid_credentials());
  }
  VX_TRY(auto files, read_key_files(state.auth_dir()));
  VX_TRY(auto key, unwrap_or(files, kRolePrimary, password.bytes(), invalid_credentials(), invalid_credentials()));

  VX_TRY(auto db, open_database(state.db_path(), key));
  const std::string email = normalize_email(email_in);
  std::optional<UserRow> row;
  {
    // The inner block gives the connection back before the pool is handed to open_session.
    auto conn = db.pool.get();
    if (!conn) return std::unexpected(AuthError::database(conn.error().message));
    VX_TRY(auto found, find_user_by_email(**conn, db.tenant, email));
    row = std::move(found);
  }
  // The password has already opened the database here; an unknown address still gets the same
  // error as a wrong password.
  if (!row) return std::unexpected(invalid_credentials());
  VX_CHECK(state.open_session(row->id, key, db.pool, db.tenant));
  return profile_of(*row);
}

Expected<void, AuthError> change_password(AuthState& state, SecretString old_password, SecretString new_password) {
  if (new_password.empty()) return std::unexpected(AuthError::invalid_input("Nouveau mot de passe obligatoire"));
  VX_CHECK(state.user_id());
  std::lock_guard files_lock(account_files_mutex());
  VX_TRY(auto files, read_key_files(state.auth_dir()));
  VX_TRY(auto key, unwrap_or(files, kRolePrimary, old_password.bytes(), invalid_credentials(), invalid_credentials()));
  // Uses the stored parameters, not the defaults: argon2_params.json is not rewritten, and both
  // the new primary envelope and the untouched recovery envelope are later derived with it.
  VX_TRY(auto rewrapped, rewrap_primary_envelope(key, new_password.bytes(), files.params, files.envelopes));
  return write_key_envelopes(state.auth_dir() / kKeyEnvelopesFile, rewrapped);
}

Expected<UserProfile, AuthError> restore_with_recovery(AuthState& state, SecretString typed_phrase,
                                                       SecretString new_password) {
  if (new_password.empty()) return std::unexpected(AuthError::invalid_input("Nouveau mot de passe obligatoire"));
  std::unique_lock files_lock(account_files_mutex());
  if (is_first_launch(state.auth_dir())) return std::unexpected(invalid_credentials());
  VX_TRY(auto phrase, parse_recovery_phrase(typed_phrase.view()));
  VX_TRY(auto files, read_key_files(state.auth_dir()));
  // Declared outside the block so that the phrase copy is gone before the key is checked and used.
  Expected<Key32, AuthError> key;
  {
    SecretString copy(copy_secret_text(phrase.view()));
    key = unwrap_or(files, kRoleRecovery, copy.bytes(),
                    AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "enveloppe recovery absente"),
                    AuthError::plain(AuthError::Kind::InvalidRecoveryPhrase));
  }
  VX_CHECK(key);
  VX_TRY(auto rewrapped, rewrap_primary_envelope(*key, new_password.bytes(), files.params, files.envelopes));
  VX_CHECK(write_key_envelopes(state.auth_dir() / kKeyEnvelopesFile, rewrapped));
  files_lock.unlock();  // the new password is in force from here on, whatever follows

  VX_TRY(auto db, open_database(state.db_path(), *key));
  std::optional<UserRow> row;
  {
    auto conn = db.pool.get();
    if (!conn) return std::unexpected(AuthError::database(conn.error().message));
    // No e-mail is asked for in a recovery, so the session goes to the tenant's first user.
    VX_TRY_AS(auto found, first_user(**conn, db.tenant), map_user_query_error);
    row = std::move(found);
  }
  if (!row) return std::unexpected(AuthError::database("base ouverte mais aucun utilisateur trouvé"));
  VX_CHECK(state.open_session(row->id, *key, db.pool, db.tenant));
  return profile_of(*row);
}

}  // namespace vx
