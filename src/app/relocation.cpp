#include "app/relocation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "base/try.hpp"
#include "db/maintenance.hpp"
#include "db/sqlite.hpp"
#include "platform/fd.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

using platform::path_text;

namespace {

using platform::FileId;
using platform::UniqueFd;

// Deeper than any key folder: a target holding a deeper tree is refused, not walked.
constexpr int kMaxDepth = 64;

AppError io_error(const std::error_code& ec) { return app_error_from_io(platform::error_text(ec)); }
std::error_code last_error() { return {errno, std::generic_category()}; }

// The probe, made exclusively in the open target under a name nothing holds: a file of the user's
// that happens to bear the probe's name is neither written nor removed.
std::error_code write_probe(int dir) {
  constexpr int kNames = 8;
  UniqueFd fd;
  std::string name;
  for (int i = 0; i < kNames && !fd; ++i) {
    name = i == 0 ? std::string(kWriteProbeName) : fmt::format("{}-{}", kWriteProbeName, i);
    fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return last_error();
  }
  if (!fd) return std::make_error_code(std::errc::file_exists);
  const auto made = platform::file_id_at(fd.get(), "");
  const ssize_t n = ::write(fd.get(), "test", 4);
  const int e = errno;
  fd.reset();
  // Removed only while it is still the file made here; a failure to delete it is ignored.
  if (made && platform::file_id_at(dir, name.c_str()) == made) (void)::unlinkat(dir, name.c_str(), 0);
  if (n != 4) return {n < 0 ? e : EIO, std::generic_category()};
  return {};
}

struct Entry {
  bool exists = false;
  bool link = false;
  bool folder = false;
  FileId id;
};

Entry entry_at(int dir, const char* name) {
  struct stat st{};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return Entry{true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), FileId{st.st_dev, st.st_ino}};
}

UniqueFd open_folder_at(int dir, const char* name) {
  return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Calls `f` with each entry name of the open folder `dir`. False when it cannot be listed.
template <class F>
bool for_each_entry(int dir, F&& f) {
  auto names = platform::entry_names(dir);
  if (!names) {
    errno = names.error();
    return false;
  }
  for (const auto& n : *names) f(n);
  return true;
}

// The first symbolic link below the open folder `dir` (its path relative to the target, from
// `prefix`), or an empty text. A tree too deep to walk counts as one.
std::string link_below(int dir, const std::string& prefix, int depth) {
  if (depth > kMaxDepth) return prefix;
  std::string found;
  for_each_entry(dir, [&](const std::string& name) {
    if (!found.empty()) return;
    const Entry e = entry_at(dir, name.c_str());
    const std::string shown = prefix + "/" + name;
    if (e.link) {
      found = shown;
    } else if (e.folder) {
      if (UniqueFd sub = open_folder_at(dir, name.c_str())) found = link_below(sub.get(), shown, depth + 1);
    }
  });
  return found;
}

// The first symbolic link among the target's entries that the move writes (or removes): a link
// there would send the database, its log or the key files to wherever it points. Inside the key
// folder every entry counts, at any depth. Empty when there is none.
std::string planted_link(int target) {
  for (const auto& item : DATA_ITEMS) {
    std::string name(item.name);
    const Entry e = entry_at(target, name.c_str());
    if (e.link) return name;
    if (!item.is_folder || !e.folder) continue;
    if (UniqueFd sub = open_folder_at(target, name.c_str())) {
      if (auto link = link_below(sub.get(), name, 1); !link.empty()) return link;
    }
  }
  return {};
}

// The names the data folder needs in the target, the pointer's among them: any of them already
// taken there belongs to someone else (the user's own folder "auth", another program's database)
// and is never replaced or removed. The first one taken, or an empty text.
std::string taken_name(int target) {
  std::vector<std::string> names;
  for (const auto& item : DATA_ITEMS) names.emplace_back(item.name);
  names.emplace_back(kPointerFileName);
  for (const auto& name : names) {
    if (entry_at(target, name.c_str()).exists) return name;
  }
  return {};
}

// Removes the folder `name` of `dir` and everything in it, never following a link, and only when
// it is still the folder `id`.
std::error_code remove_tree_at(int dir, const std::string& name, const FileId& id, int depth = 0) {
  UniqueFd sub = open_folder_at(dir, name.c_str());
  if (!sub) return last_error();
  if (platform::file_id_at(sub.get(), "") != id) return std::make_error_code(std::errc::device_or_resource_busy);
  if (depth > kMaxDepth) return std::make_error_code(std::errc::filename_too_long);
  std::error_code failed;
  const bool listed = for_each_entry(sub.get(), [&](const std::string& child) {
    if (failed) return;
    const Entry e = entry_at(sub.get(), child.c_str());
    if (e.folder) {
      failed = remove_tree_at(sub.get(), child, e.id, depth + 1);
    } else if (e.exists && ::unlinkat(sub.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
      failed = last_error();
    }
  });
  if (!listed) return last_error();
  if (failed) return failed;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

// Removes the entry `name` of `dir` when it is still `id` (a file, or a folder with its content).
std::error_code remove_at(int dir, const std::string& name, const FileId& id) {
  const Entry e = entry_at(dir, name.c_str());
  if (!e.exists) return {};
  if (e.id != id) return std::make_error_code(std::errc::device_or_resource_busy);
  if (e.folder) return remove_tree_at(dir, name, id);
  if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
  return {};
}

// Copies the open folder `from` into the folder `name`, made here in `to_dir` (it must not
// exist), every file flushed, then its entries flushed; never follows a link on either side.
// `made` is the identity of the folder made, set as soon as there is one (a copy that fails
// after it leaves it to the caller to remove).
std::error_code copy_tree_into(int from, int to_dir, const std::string& name, std::optional<FileId>* made,
                               int depth = 0) {
  if (depth > kMaxDepth) return std::make_error_code(std::errc::filename_too_long);
  if (::mkdirat(to_dir, name.c_str(), 0700) != 0) return last_error();
  UniqueFd to = open_folder_at(to_dir, name.c_str());
  if (!to) return last_error();
  if (made) *made = platform::file_id_at(to.get(), "");
  std::error_code failed;
  const bool listed = for_each_entry(from, [&](const std::string& child) {
    if (failed) return;
    const Entry e = entry_at(from, child.c_str());
    if (e.folder) {
      UniqueFd sub = open_folder_at(from, child.c_str());
      failed = sub ? copy_tree_into(sub.get(), to.get(), child, nullptr, depth + 1) : last_error();
    } else {
      failed = platform::copy_file_into(from, child.c_str(), to.get(), child.c_str());
    }
  });
  if (!listed) return last_error();
  if (failed) return failed;
  if (::fsync(to.get()) != 0) return last_error();
  return {};
}

// What the move made in the target, relative to its descriptor: the rollback removes exactly
// these, and only while they are still what was made.
struct Made {
  std::string name;
  FileId id;
};

void roll_back(int target, const fs::path& shown, const std::vector<Made>& made) {
  auto log = logger(kTargetStorage);
  for (const auto& m : made) {
    if (auto ec = remove_at(target, m.name, m.id)) {
      log->warn("Échec rollback {} : {} — nettoyage manuel requis", path_text(shown / m.name),
                platform::error_text(ec));
    }
  }
}

// Whether the walk up from `from` (a folder) meets `id`.
bool meets(int from, const FileId& id) {
  bool met = false;
  platform::walk_up(from, [&](const FileId& here) {
    met = here == id;
    return met;
  });
  return met;
}

constexpr std::string_view kSame = "Le nouveau chemin est identique au chemin actuel";
constexpr std::string_view kInsideCurrent = "Le nouveau chemin ne peut pas être à l'intérieur du chemin actuel";
constexpr std::string_view kCurrentInside = "Le chemin actuel ne peut pas être à l'intérieur du nouveau chemin";

std::unexpected<AppError> refuse(std::string m) { return std::unexpected(AppError::invalid_input(std::move(m))); }

std::unexpected<AppError> planted(const std::string& name) {
  return refuse(
      fmt::format("Le dossier cible contient un lien symbolique ({}) : choisissez un dossier sans liens", name));
}

std::unexpected<AppError> taken(const std::string& name) {
  return refuse(fmt::format(
      "Le dossier cible contient déjà « {} », que le déplacement remplacerait. Choisissez un dossier vide.", name));
}

// The new path as typed, judged by its text against the current one: absolute, another place, and
// neither inside the other.
Expected<fs::path, AppError> new_path_of(const std::string& new_text, const fs::path& current) {
  if (new_text.empty()) return refuse("Le nouveau chemin est vide");
  // The system would read the path only up to the NUL: another folder than the one named.
  if (new_text.find('\0') != std::string::npos) return refuse("Le nouveau chemin contient un caractère nul");
  fs::path target(new_text);
  if (!target.is_absolute()) return refuse("Le nouveau chemin doit être absolu");
  auto n = comparable_path(target);
  auto c = comparable_path(current);
  if (path_equal(n, c)) return refuse(std::string(kSame));
  if (path_starts_with(n, c)) return refuse(std::string(kInsideCurrent));
  if (path_starts_with(c, n)) return refuse(std::string(kCurrentInside));
  return target;
}

// The target folder, made when missing and opened once (every later check reads that descriptor
// and every item is made relative to it), refused when it is the current folder under another
// name (a bind mount, a link) or when either lies inside the other.
Expected<UniqueFd, AppError> open_target(const fs::path& target, int from) {
  if (auto ec = platform::create_private_dirs(target)) {
    return refuse(fmt::format("Impossible de créer le dossier cible : {}", platform::error_text(ec)));
  }
  UniqueFd to(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to && errno == ENOTDIR) return refuse("Le nouveau chemin existe mais n'est pas un dossier");
  if (!to) return std::unexpected(io_error(last_error()));
  struct stat st{};
  if (::fstat(to.get(), &st) != 0) return std::unexpected(io_error(last_error()));
  const FileId target_id{st.st_dev, st.st_ino};
  const auto current_id = platform::file_id_at(from, "");
  if (!current_id) return std::unexpected(io_error(last_error()));
  if (target_id == *current_id) return refuse(std::string(kSame));
  if (meets(to.get(), *current_id)) return refuse(std::string(kInsideCurrent));
  if (meets(from, target_id)) return refuse(std::string(kCurrentInside));
  return to;
}

// What the target holds under the names the data folder needs, looked at before anything is
// written there: a refusal leaves the target exactly as it was.
Expected<void, AppError> check_target_free(int to) {
  const std::string db_name(kDatabaseFileName);
  struct stat db{};
  if (::fstatat(to, db_name.c_str(), &db, 0) == 0) {
    return refuse("Le dossier cible contient déjà une base VALTRIX. Choisissez un dossier vide.");
  }
  if (const int why = errno; why != ENOENT || entry_at(to, db_name.c_str()).exists) {
    // It may be a database (or a link to one): never copy over it.
    return std::unexpected(io_error({why, std::generic_category()}));
  }
  if (auto name = planted_link(to); !name.empty()) return planted(name);
  if (auto name = taken_name(to); !name.empty()) return taken(name);
  if (auto ec = write_probe(to)) {
    return refuse(fmt::format("Impossible d'écrire dans le dossier cible : {}", platform::error_text(ec)));
  }
  return {};
}

// Every data item copied from `from` into `to`, each one's copy recorded in `made` (all of it, or
// part of a folder) as soon as there is one; a failure removes what was made.
Expected<void, AppError> copy_items(int from, int to, const fs::path& current, const fs::path& target,
                                    const RelocateFaults* faults, std::vector<Made>& made) {
  auto log = logger(kTargetStorage);
  for (const auto& item : DATA_ITEMS) {
    const std::string name(item.name);
    const fs::path shown_from = current / name, shown_to = target / name;
    auto fail = [&](const std::error_code& ec) -> Expected<void, AppError> {
      log->error("Échec copie {} -> {} (rollback en cours) : {}", path_text(shown_from), path_text(shown_to),
                 platform::error_text(ec));
      roll_back(to, target, made);
      return std::unexpected(
          AppError::internal(fmt::format("Échec lors de la copie de {} : {}", item.name, platform::error_text(ec))));
    };
    // Every name was free at the check: whatever holds one now appeared since (a link planted, a
    // file another program made) and is not ours to replace or remove. The move stops; the copy
    // itself never replaces either.
    if (const Entry there = entry_at(to, name.c_str()); there.exists) {
      roll_back(to, target, made);
      return there.link ? planted(name) : taken(name);
    }
    struct stat source{};
    if (::fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(last_error());
      continue;  // a data folder without a log or shared-memory file is normal
    }
    std::error_code ec;
    std::optional<FileId> made_id;
    if (faults && faults->before_copy) ec = faults->before_copy(item.name);
    if (!ec && item.is_folder) {
      UniqueFd sub = open_folder_at(from, name.c_str());
      ec = sub ? copy_tree_into(sub.get(), to, name, &made_id) : last_error();
    } else if (!ec) {
      ec = platform::copy_file_into(from, name.c_str(), to, name.c_str());
      if (!ec) made_id = platform::file_id_at(to, name.c_str());
    }
    // What the copy made (all of it, or part of a folder) is removed again on the way out.
    if (made_id) made.push_back(Made{name, *made_id});
    if (ec) return fail(ec);
  }
  return {};
}

}  // namespace

Expected<void, AppError> relocate_data_dir(const fs::path& current, const std::string& new_text,
                                           const fs::path& app_data_dir, const RelocateFaults* faults) {
  auto log = logger(kTargetStorage);
  VX_TRY(const fs::path target, new_path_of(new_text, current));

  // A current folder that is not there (an unplugged drive) has nothing to move: pointing at an
  // empty folder and reporting success would look like lost data at the next start.
  std::error_code probe_error;
  switch (platform::probe(current, &probe_error)) {
    case platform::Presence::Absent:
      return refuse(fmt::format("Le dossier de données actuel est introuvable : {}", path_text(current)));
    case platform::Presence::Unknown: return std::unexpected(io_error(probe_error));
    case platform::Presence::Present: break;
  }
  UniqueFd from(::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return std::unexpected(io_error(last_error()));

  VX_TRY(UniqueFd to, open_target(target, from.get()));
  VX_CHECK(check_target_free(to.get()));

  std::vector<Made> made;
  VX_CHECK(copy_items(from.get(), to.get(), current, target, faults, made));
  if (::fsync(to.get()) != 0) {
    const std::error_code ec = last_error();
    log->error("Échec copie {} -> {} (rollback en cours) : {}", path_text(current), path_text(target),
               platform::error_text(ec));
    roll_back(to.get(), target, made);
    return std::unexpected(io_error(ec));
  }

  Expected<void, AppError> pointer = {};
  if (faults && faults->before_pointer) pointer = faults->before_pointer();
  if (pointer) pointer = write_storage_config(app_data_dir, target);
  if (!pointer) {
    log->error("Échec écriture storage.json (rollback des copies) : {}", pointer.error().display());
    roll_back(to.get(), target, made);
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
  VX_TRY(auto busy, db::checkpoint_truncate(*q.held_.front()));
  if (busy && *busy != 0) {
    return std::unexpected(AppError::internal("point de contrôle du journal impossible : base occupée"));
  }
  return q;
}

}  // namespace vx::app
