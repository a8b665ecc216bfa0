#include "app/relocation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "db/sqlite.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

using platform::path_text;

namespace {

AppError io_error(const std::error_code& ec) { return app_error_from_io(platform::error_text(ec)); }

std::error_code write_probe(const fs::path& folder) {
  fs::path probe = folder / kWriteProbeName;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  ssize_t n = ::write(fd, "test", 4);
  int e = errno;
  ::close(fd);
  if (n != 4) return {n < 0 ? e : EIO, std::generic_category()};
  (void)::unlink(probe.c_str());  // a failure to delete it is ignored
  return {};
}

bool lexists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The first symbolic link among the target's entries that the move writes (or removes): a link
// there would send the database, its log or the key files to wherever it points. Inside the key
// folder every entry counts, at any depth. Empty when there is none.
std::string planted_link(const fs::path& target) {
  for (const auto& item : DATA_ITEMS) {
    fs::path to = target / item.name;
    if (is_link(to)) return std::string(item.name);
    if (!item.is_folder || !lexists(to)) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (it->is_symlink(sec)) return platform::path_text(it->path().lexically_relative(target));
    }
  }
  return {};
}

}  // namespace

Expected<void, AppError> relocate_data_dir(const fs::path& current, const std::string& new_text,
                                           const fs::path& app_data_dir, const RelocateFaults* faults) {
  auto log = logger(kTargetStorage);
  auto refuse = [](std::string m) { return std::unexpected(AppError::invalid_input(std::move(m))); };

  if (new_text.empty()) return refuse("Le nouveau chemin est vide");
  fs::path target(new_text);
  if (!target.is_absolute()) return refuse("Le nouveau chemin doit être absolu");
  auto n = comparable_path(target);
  auto c = comparable_path(current);
  if (path_equal(n, c)) return refuse("Le nouveau chemin est identique au chemin actuel");
  if (path_starts_with(n, c)) return refuse("Le nouveau chemin ne peut pas être à l'intérieur du chemin actuel");
  if (path_starts_with(c, n)) return refuse("Le chemin actuel ne peut pas être à l'intérieur du nouveau chemin");

  // A current folder that is not there (an unplugged drive) has nothing to move: pointing at an
  // empty folder and reporting success would look like lost data at the next start.
  std::error_code probe_error;
  switch (platform::probe(current, &probe_error)) {
    case platform::Presence::Absent:
      return refuse(fmt::format("Le dossier de données actuel est introuvable : {}", path_text(current)));
    case platform::Presence::Unknown: return std::unexpected(io_error(probe_error));
    case platform::Presence::Present: break;
  }

  if (auto ec = platform::create_private_dirs(target)) {
    return refuse(fmt::format("Impossible de créer le dossier cible : {}", platform::error_text(ec)));
  }
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(io_error({errno, std::generic_category()}));
  if (!S_ISDIR(st.st_mode)) return refuse("Le nouveau chemin existe mais n'est pas un dossier");
  if (auto ec = write_probe(target)) {
    return refuse(fmt::format("Impossible d'écrire dans le dossier cible : {}", platform::error_text(ec)));
  }
  switch (platform::probe(target / kDatabaseFileName, &probe_error)) {
    case platform::Presence::Present:
      return refuse("Le dossier cible contient déjà une base VALTRIX. Choisissez un dossier vide.");
    case platform::Presence::Unknown:  // it may be a database: never copy over it
      return std::unexpected(io_error(probe_error));
    case platform::Presence::Absent: break;
  }

  if (auto name = planted_link(target); !name.empty()) {
    return refuse(
        fmt::format("Le dossier cible contient un lien symbolique ({}) : choisissez un dossier sans liens", name));
  }

  if (auto ec = platform::create_private_dirs(target)) return std::unexpected(io_error(ec));
  CopyRecord record;
  for (const auto& item : DATA_ITEMS) {
    fs::path from = current / item.name;
    fs::path to = target / item.name;
    auto fail = [&](const std::error_code& ec, bool remove_partial) -> Expected<void, AppError> {
      log->error("Échec copie {} -> {} (rollback en cours) : {}", path_text(from), path_text(to),
                 platform::error_text(ec));
      // Best effort: the copy's own failure is what the caller hears, and a leftover in the new
      // folder is never read (the pointer still names the old one).
      if (remove_partial) (void)remove_item(to, item.is_folder);
      rollback_copies(record);
      return std::unexpected(
          AppError::internal(fmt::format("Échec lors de la copie de {} : {}", item.name, platform::error_text(ec))));
    };
    std::error_code source_error;
    auto presence = platform::probe(from, &source_error);
    if (presence == platform::Presence::Unknown) return fail(source_error, false);
    if (presence == platform::Presence::Absent) {
      // No log of our own: a "-wal" or "-shm" already in the target would be replayed against the
      // database copied in, so it goes.
      if (!item.is_folder && lexists(to)) {
        if (auto ec = remove_item(to, false)) return fail(ec, false);
      }
      continue;
    }
    bool existed = lexists(to);
    std::error_code ec;
    if (faults && faults->before_copy) ec = faults->before_copy(item.name);
    if (!ec) ec = item.is_folder ? copy_dir_recursive(from, to) : platform::copy_file_durably(from, to);
    if (ec) return fail(ec, !existed);
    record.emplace_back(to, item.is_folder);
  }
  if (auto ec = platform::fsync_path(target)) {
    log->error("Échec copie {} -> {} (rollback en cours) : {}", path_text(current), path_text(target),
               platform::error_text(ec));
    rollback_copies(record);
    return std::unexpected(io_error(ec));
  }

  Expected<void, AppError> pointer = {};
  if (faults && faults->before_pointer) pointer = faults->before_pointer();
  if (pointer) pointer = write_storage_config(app_data_dir, target);
  if (!pointer) {
    log->error("Échec écriture storage.json (rollback des copies) : {}", pointer.error().display());
    rollback_copies(record);
    return pointer;
  }

  // Committed: the new folder is the data folder from the next start on. Survivors stay as residuals.
  for (const auto& item : DATA_ITEMS) {
    fs::path old = current / item.name;
    struct stat ost{};
    if (::stat(old.c_str(), &ost) == 0) remove_with_retry(old, item.is_folder);
  }
  log->info("Relocate terminé : {} -> {}", path_text(current), path_text(target));
  return {};
}

QuiescedDatabase::~QuiescedDatabase() = default;

Expected<QuiescedDatabase, AppError> quiesce_database(const DbPool& pool) {
  QuiescedDatabase q;
  const std::size_t n = pool.settings().connections;
  for (std::size_t i = 0; i < n; ++i) {
    auto conn = pool.get(std::chrono::seconds(10));
    if (!conn) {
      return std::unexpected(AppError::internal("la base de données est encore utilisée : " + conn.error().message));
    }
    q.held_.push_back(std::move(*conn));
  }
  if (q.held_.empty()) return q;
  auto busy =
      q.held_.front()->query_one("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const db::Row& r) { return r.int64(0); });
  if (!busy) return std::unexpected(busy.error());
  if (*busy && **busy != 0) {
    return std::unexpected(AppError::internal("point de contrôle du journal impossible : base occupée"));
  }
  return q;
}

}  // namespace vx::app
