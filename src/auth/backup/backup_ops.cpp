/*
 * Names, writes and prunes automatic backups, reads the header of a backup, and rebuilds an
 * installation from one. The automatic path opens its folder once and does its listing, writing
 * and deleting through that descriptor; the digits in the file names, not file times, decide which
 * backups are old. Restoring parses the file, unwraps the database key with the password or the
 * recovery phrase, decrypts the payload, writes the database and key files, and opens the session
 * last. A wrong secret or a damaged payload is therefore refused before anything is written.
 */
#include "auth/backup/backup_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/backup/backup_format.hpp"
#include "auth/crypto/aead.hpp"
#include "auth/errors.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/bip39.hpp"
#include "auth/keys/key_files.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/session/accounts.hpp"
#include "auth/session/tenant_id.hpp"
#include "auth/session/users.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/installation.hpp"
#include "db/text_indexes.hpp"
#include "db/uuid.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fd.hpp"
#include "platform/own_folders.hpp"

namespace vx {
namespace fs = std::filesystem;

namespace {

std::tm local_now() {
  std::time_t t = static_cast<std::time_t>(now_epoch_ms() / 1000);  // the system's one clock
  std::tm tm{};
  // localtime_r fills the caller's own struct, whereas localtime shares one between threads.
  localtime_r(&t, &tm);
  return tm;
}

// The length test asks for at least 28 characters (13 + 15), which keeps the length subtraction in
// parse_auto_name from wrapping.
bool has_prefix_and_extension(std::string_view name) {
  return name.size() >= kAutoBackupPrefix.size() + kBackupExtension.size() && name.starts_with(kAutoBackupPrefix) &&
         name.ends_with(kBackupExtension);
}

// (yyyymmddhhmm, counter) of "VALTRIX-auto-YYYY-MM-DD-HHMM[-N].valtrix-backup".
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_auto_name(std::string_view name) {
  // Expects a name that passed has_prefix_and_extension; what remains is the date, the time and
  // the optional counter.
  std::string_view mid =
      name.substr(kAutoBackupPrefix.size(), name.size() - kAutoBackupPrefix.size() - kBackupExtension.size());
  // Checks the first n characters before converting them, and leaves out untouched when one is not
  // an ASCII digit.
  auto digits = [](std::string_view s, std::size_t n, std::uint64_t& out) {
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) out = out * 10 + static_cast<std::uint64_t>(s[i] - '0');
    return true;
  };
  std::uint64_t y, mo, d, hm;
  // The minimum of 15 is the length of "YYYY-MM-DD-HHMM", so the fixed indexes below stay in
  // range. Only the shape is checked, not whether the month or hour exists.
  if (mid.size() < 15 || !digits(mid, 4, y) || mid[4] != '-' || !digits(mid.substr(5), 2, mo) || mid[7] != '-' ||
      !digits(mid.substr(8), 2, d) || mid[10] != '-' || !digits(mid.substr(11), 4, hm)) {
    return std::nullopt;
  }
  // Packs the fields so that numeric order is date order: 2025-03-09-1405 becomes 202503091405.
  std::uint64_t stamp = ((y * 100 + mo) * 100 + d) * 10000 + hm;
  std::string_view rest = mid.substr(15);
  // The first backup of a minute carries no suffix and counts as 1, so it sorts as older than "-2"
  // of the same minute.
  if (rest.empty()) return std::pair{stamp, std::uint64_t{1}};
  if (rest.size() < 2 || rest[0] != '-') return std::nullopt;
  rest.remove_prefix(1);
  std::uint64_t counter = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), counter);
  // The whole suffix must be a number that fits, so "-2x" is refused. So are 0 and 1, which
  // auto_backup_file_name does not write as a suffix. A refused name sorts as undated.
  if (ec != std::errc() || p != rest.data() + rest.size() || counter < 2) return std::nullopt;
  return std::pair{stamp, counter};
}

bool metadata_readable(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

AppError auth(const AuthError& e) { return app_error_from_auth_error(e); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// std::tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 2 give "2025-03".
// The zero padding produces the fixed width that parse_auto_name depends on.
std::string auto_backup_file_name(const std::tm& tm, std::uint64_t counter) {
  std::string stamp =
      fmt::format("{:04}-{:02}-{:02}-{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  if (counter < 2) return fmt::format("{}{}{}", kAutoBackupPrefix, stamp, kBackupExtension);
  return fmt::format("{}{}-{}{}", kAutoBackupPrefix, stamp, counter, kBackupExtension);
}

namespace {

// The automatic backups of the open folder `dir`; the error number when it cannot be listed.
Expected<std::vector<std::string>, int> auto_backup_names_at(int dir) {
  VX_TRY(auto all, platform::entry_names(dir));
  std::vector<std::string> names;
  for (auto& name : all) {
    struct stat st{};
    // The entry itself is examined, not what a link points to, so links fail the regular-file
    // test. An entry that vanished since the listing is skipped as well.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (has_prefix_and_extension(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

// An empty answer can also mean that the folder could not be opened or listed. run_auto_backup
// calls auto_backup_names_at instead, so that it can report such an error.
std::vector<std::string> auto_backup_names(const fs::path& dir) {
  platform::UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {};
  return auto_backup_names_at(fd.get()).value_or(std::vector<std::string>{});
}

void sort_auto_backups_newest_first(std::vector<std::string>& names) {
  // Tuples compare from left to right: dated before undated, then the stamp, then the counter. An
  // undated name gives (false, 0, 0).
  auto key = [](const std::string& n) {
    auto p = parse_auto_name(n);
    return std::tuple(p.has_value(), p ? p->first : 0, p ? p->second : 0);
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    auto ka = key(a), kb = key(b);
    if (ka != kb) return ka > kb;
    // Keys are equal for undated names and for suffixes such as "-2" and "-02"; comparing the
    // bytes makes the order the same on each run.
    return a > b;
  });
}

Expected<AutoBackupCreated, AppError> run_auto_backup(const AuthState& state, const fs::path& dir, std::uint32_t keep,
                                                      const StorageState& storage) {
  using platform::Refusal;
  if (!dir.is_absolute()) return std::unexpected(AppError::invalid_input("dossier de sauvegarde invalide"));
  // The folder is opened and judged once; the backup is written, and older ones pruned, in it.
  platform::hold_own_folder(state.db_path().parent_path());
  // Both session folders are held before open_chosen_folder judges dir, because a backup must not
  // land in either of them.
  platform::hold_own_folder(state.auth_dir());
  auto folder = platform::open_chosen_folder(dir, storage);
  if (!folder) {
    switch (folder.error().refusal) {
      case Refusal::OwnFolder: return std::unexpected(AppError::invalid_input(std::string(kBackupInsideAppFolders)));
      case Refusal::ProtectedLocation:
        return std::unexpected(AppError::invalid_input(std::string(kBackupInProtectedLocation)));
      default: return std::unexpected(AppError::not_found("FOLDER_UNAVAILABLE"));
    }
  }
  const int at = folder->get();
  auto exists = [at](const std::string& name) {
    struct stat st{};
    return ::fstatat(at, name.c_str(), &st, 0) == 0;
  };
  std::string name = auto_backup_file_name(local_now());
  // If the plain name and "-2" are taken, the result ends in "-3". The clock is read again on each
  // turn, so when the minute changes during the search the counter carries on under the new
  // minute.
  for (std::uint64_t counter = 2; exists(name); ++counter) name = auto_backup_file_name(local_now(), counter);
  auto real = platform::real_path_of_fd(at);
  // The target owns its descriptor and is moved away below, so it gets a duplicate; the folder's
  // own descriptor stays open for the pruning. If the real path cannot be read, dir stands in for
  // it.
  platform::WriteTarget target{platform::UniqueFd(::fcntl(at, F_DUPFD_CLOEXEC, 0)), name, real.value_or(dir)};
  if (!target.folder) return std::unexpected(AppError::internal(os_message_errno(errno)));
  const fs::path candidate = dir / name;
  // A failed backup returns here, before the pruning, so older backups are deleted only once a new
  // one has been written.
  VX_TRY(auto outcome, create_backup_in(state, std::move(target), candidate.string()));

  // Clamps to 1..60: 0 becomes 1, 75 becomes 60, and 7 stays 7.
  const std::size_t effective = keep == 0 ? 1 : keep > 60 ? 60 : keep;
  auto listed = auto_backup_names_at(at);
  if (!listed) return std::unexpected(AppError::internal(os_message_errno(listed.error())));
  auto names = std::move(*listed);
  sort_auto_backups_newest_first(names);
  // The new backup always stays, whatever the clock or the names around it say.
  if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) {
    // Moves the new name to index 0 and shifts the ones before it by one: [C, B, new, A] becomes
    // [new, C, B, A], so the others keep their order.
    std::rotate(names.begin(), it, it + 1);
  }
  std::uint64_t removed = 0;
  // effective is at least 1, so index 0 is never deleted. With keep 3 and five names, indexes 3
  // and 4 go. A file that cannot be deleted is left out of the count and does not fail the run.
  for (std::size_t i = effective; i < names.size(); ++i) {
    if (::unlinkat(at, names[i].c_str(), 0) == 0) ++removed;
  }
  return AutoBackupCreated{outcome.path, outcome.size, outcome.created_at, removed};
}

// Reads the header without decrypting the payload, so no secret is needed; the values are what the
// header states, not yet confirmed by decryption.
Expected<BackupInspection, AppError> inspect_backup(const fs::path& path) {
  VX_TRY(auto bytes, read_capped(path, kBackupFileMax));
  VX_TRY(auto parsed, parse_backup(bytes));
  const auto& h = parsed.header;
  return BackupInspection{h.created_at, h.app_version, h.payload.size, h.format_version};
}

Expected<UserProfile, AppError> restore_backup(AuthState& state, const fs::path& path, SecretString secret,
                                               bool use_recovery) {
  // Held from the check for an existing database until the key files are written, so no other
  // holder of this mutex can change the account files in between.
  std::unique_lock files_lock(account_files_mutex());
  const fs::path& db_path = state.db_path();
  if (metadata_readable(db_path)) {
    return std::unexpected(AppError::invalid_input(
        "Une base VALTRIX existe déjà sur ce poste. La restauration ne remplace jamais une installation — "
        "déplacez/renommez d'abord le dossier de données existant."));
  }
  VX_TRY(auto file, read_capped(path, kBackupFileMax));
  VX_TRY(auto parsed, parse_backup(file));
  const BackupHeader& header = parsed.header;
  // The key-file records are written as they stand below: refuse now what the file readers would
  // refuse later, when the restored installation could no longer be opened nor restored again.
  VX_CHECK_AS(check_argon2_params(header.argon2_params), auth);
  VX_CHECK_AS(check_key_envelopes(header.key_envelopes), auth);

  const std::string_view role = use_recovery ? kRoleRecovery : kRolePrimary;
  // The chosen role must match the kind of secret given, since each envelope is opened by a key
  // derived from its own secret.
  const Envelope* env = find_envelope_by_role(header.key_envelopes.envelopes, role);
  if (!env) return std::unexpected(AppError::invalid_input("sauvegarde invalide : enveloppe manquante"));
  // The salt and the Argon2 parameters come from the backup, not from this machine: the key can
  // only be derived again from the values used when the envelope was sealed.
  VX_TRY_AS(auto salt, decode_envelope_salt(*env), auth);
  Expected<Key32, AuthError> wrapping_key;
  if (use_recovery) {
    auto phrase = parse_recovery_phrase(secret.view());
    if (!phrase)
      return std::unexpected(AppError::invalid_input("Phrase de récupération incorrecte pour cette sauvegarde"));
    // The key is derived from the text that parse_recovery_phrase returns, not from the text as
    // typed.
    SecretString copy(copy_secret_text(phrase->view()));
    wrapping_key = derive_wrapping_key(copy.bytes(), salt, header.argon2_params);
  } else {
    wrapping_key = derive_wrapping_key(secret.bytes(), salt, header.argon2_params);
  }
  VX_CHECK_AS(wrapping_key, auth);
  VX_TRY_AS(auto wrapped, decode_wrapped_key(*env), auth);
  std::string ad = envelope_associated_data(*env);
  auto db_key = open_envelope(wrapped, *wrapping_key, bytes_of(ad));
  // Wiped before the result is examined, so the key is gone on the failing path too.
  wrapping_key->wipe();
  if (!db_key) {
    return std::unexpected(AppError::invalid_input(use_recovery
                                                       ? "Phrase de récupération incorrecte pour cette sauvegarde"
                                                       : "Mot de passe incorrect pour cette sauvegarde"));
  }

  VX_TRY(auto plain, open_backup_payload(parsed, file, *db_key));
  // Releases the file, which can exceed 512 MiB, before the database is written.
  // parsed.header_bytes borrows from this buffer and must not be read from here on.
  file.clear();
  file.shrink_to_fit();

  VX_CHECK_AS(create_parent_dirs(db_path), AppError::internal);
  // A log or shared-memory file left by an earlier installation would be replayed into the
  // restored database when it opens: move them aside first.
  std::int64_t t = now_epoch_ms();
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = db_path.string() + suffix;
    struct stat st{};
    if (::lstat(side.c_str(), &st) != 0) continue;
    // For a database "app.db" and t = 1700000000000, the log becomes
    // "app.db.orphelin-1700000000000-wal", a name SQLite does not look for when it opens "app.db".
    fs::path aside = fmt::format("{}.orphelin-{}{}", db_path.string(), t, suffix);
    std::error_code ec;
    fs::rename(side, aside, ec);
    if (ec) return std::unexpected(AppError::internal(os_message(ec)));
    spdlog::warn("fichier résiduel mis de côté avant restauration : {}", aside.string());
  }
  VX_CHECK_AS(write_file_replacing(db_path, with_extension(db_path, "db.new"), plain.span()), AppError::internal);
  plain.wipe();
  // The key files are taken over unchanged, so the password and phrase that opened the backup also
  // open the restored installation.
  VX_CHECK_AS(write_argon2_params(state.auth_dir() / kArgon2ParamsFile, header.argon2_params), auth);
  VX_CHECK_AS(write_key_envelopes(state.auth_dir() / kKeyEnvelopesFile, header.key_envelopes), auth);
  files_lock.unlock();

  DbKey raw{};
  // raw is a second copy of the database key, needed for the type open_pool takes; it is wiped
  // whether or not the pool opened.
  std::copy(db_key->data(), db_key->data() + 32, raw.begin());
  auto pool = open_pool(db_path, raw);
  secure_zero(raw.data(), raw.size());
  if (!pool) return std::unexpected(AppError::db("ouverture base restaurée: " + pool.error().display()));
  VX_TRY_AS(auto tenant, read_tenant_id(*pool), auth);
  // The tenant in the database must be the one the header names, compared as text; a mismatch
  // stops the restore before a session is opened.
  if (tenant_hex(tenant) != header.tenant_id) {
    return std::unexpected(AppError::internal("tenant de la base restaurée ≠ tenant du header"));
  }
  std::optional<UserRow> user;
  {
    // The connection lives only in this block, so it is released before open_session receives the
    // pool. user is declared outside because it is needed afterwards.
    auto conn = pool->get();
    if (!conn) return std::unexpected(AppError::db(conn.error().message));
    // The copy carries the installation id of the database it was taken from; a fresh one keeps
    // the two installations apart.
    auto id = regenerate_installation_id(**conn);
    if (!id) return std::unexpected(AppError::db(id.error().message));
    spdlog::info("installation_id régénéré après restore : {}", uuid_hyphenated(*id));
    // The copy may have numbered the rows afresh: the full-text indexes are written again from them.
    auto relinked = db::relink_text_indexes(**conn);
    if (!relinked) return std::unexpected(AppError::db("index de recherche : " + relinked.error().message));
    if (*relinked > 0) spdlog::info("restauration : {} fichiers réindexés par leur chemin", *relinked);
    auto found = first_user(**conn, tenant);
    if (!found) return std::unexpected(AppError::db(found.error().message));
    user = std::move(*found);
  }
  if (!user) return std::unexpected(AppError::db("base restaurée ouverte mais aucun utilisateur trouvé"));
  // Comes after the tenant and user checks, so none of the failures above leaves a session opened
  // by this restore.
  VX_CHECK_AS(state.open_session(user->id, *db_key, *pool, tenant), auth);
  spdlog::info("Restore backup OK depuis {}", path.string());
  return profile_of(*user);
}

}  // namespace vx
