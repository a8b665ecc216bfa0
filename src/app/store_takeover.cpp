#include "app/store_takeover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "base/try.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

const std::string_view kReadmeText =
    "Vos documents VALTRIX sont dans ce dossier, chiffrés. Ne le supprimez pas.\r\n"
    "Il est conservé si vous désinstallez l'application.\r\n"
    "\r\n"
    "Your VALTRIX documents are in this folder, encrypted. Do not delete it.\r\n"
    "It is kept if you uninstall the application.\r\n";

namespace {

std::string errno_text(int e) { return std::strerror(e); }
std::string text_of(const std::error_code& ec) { return platform::error_text(ec); }

bool lexists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether another open file description holds (or could be blocking) a lock on [start, start+len).
Expected<bool, std::string> locked_range(int fd, off_t start, off_t len) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return std::unexpected(errno_text(errno));
  return fl.l_type != F_UNLCK;
}

}  // namespace

Expected<void, std::string> check_database_not_in_use(const fs::path& db_file) {
  constexpr off_t kPendingByte = 0x40000000;  // SQLite's lock bytes: pending, reserved, shared range
  constexpr off_t kLockBytes = 2 + 510;
  int fd = ::open(db_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto busy = locked_range(fd, kPendingByte, kLockBytes);
  ::close(fd);
  VX_CHECK(busy);
  if (*busy) return std::unexpected("base de données ouverte par un autre processus");
  fs::path shm = db_file;
  shm += "-shm";
  int sfd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  if (sfd >= 0) {
    auto shm_busy = locked_range(sfd, 120, 9);  // the WAL-index locks and the "dead man switch" byte
    ::close(sfd);
    VX_CHECK(shm_busy);
    if (*shm_busy) return std::unexpected("base de données ouverte par un autre processus");
  }
  return {};
}

Expected<void, std::string> take_over_site_data(const fs::path& source, const fs::path& store) {
  if (auto r = check_database_not_in_use(source / kDatabaseFileName); !r) return r;
  fs::path staging = store / kStagingFolderName;
  if (lexists(staging)) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) return std::unexpected(text_of(ec));
  }
  if (auto ec = platform::create_private_dirs(staging)) return std::unexpected(text_of(ec));

  for (const auto& item : DATA_ITEMS) {
    fs::path from = source / item.name;
    fs::path to = staging / item.name;
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0) continue;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
      ec = copy_dir_recursive(from, to);
    } else if (S_ISREG(st.st_mode)) {
      ec = platform::copy_file_durably(from, to);
    } else {
      continue;
    }
    if (ec) return std::unexpected(text_of(ec));
  }
  if (auto ec = platform::fsync_path(staging)) return std::unexpected(text_of(ec));

  // Reverse order: the database file goes last, so its presence marks a finished take-over.
  for (auto it = DATA_ITEMS.rbegin(); it != DATA_ITEMS.rend(); ++it) {
    fs::path staged = staging / it->name;
    fs::path target = store / it->name;
    if (!lexists(staged)) {
      // A "-wal" or "-shm" left by an interrupted attempt would be replayed against the database
      // moved in next; without the source's own file, the Store folder must have none either.
      if (!it->is_folder && it->name != kDatabaseFileName && lexists(target) && ::unlink(target.c_str()) != 0) {
        return std::unexpected(errno_text(errno));
      }
      continue;
    }
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::error_code ec;
      fs::remove_all(target, ec);
      if (ec) return std::unexpected(text_of(ec));
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
  }
  if (auto ec = platform::fsync_path(store)) return std::unexpected(text_of(ec));
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  logger(kTarget)->info("données de la version du site reprises dans {}", platform::path_text(store));
  return {};
}

void write_readme(const fs::path& store) {
  fs::path p = store / kReadmeName;
  if (lexists(p)) return;  // never rewritten, whatever it holds
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)platform::write_all(fd, kReadmeText);  // a note for people: the store works without it
  ::close(fd);
}

Expected<void, std::string> prepare_store_data_dir(const fs::path& store, const fs::path& source) {
  if (auto ec = platform::create_private_dirs(store)) return std::unexpected(text_of(ec));
  std::error_code probe_error;
  auto target_db = platform::probe(store / kDatabaseFileName, &probe_error);
  // A database we cannot look at is not an absent one: taking over would rename over it.
  if (target_db == platform::Presence::Unknown) return std::unexpected(text_of(probe_error));
  struct stat st{};
  bool source_has_db = ::stat((source / kDatabaseFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (target_db == platform::Presence::Absent && source_has_db) {
    if (auto r = take_over_site_data(source, store); !r) return r;
  }
  write_readme(store);
  return {};
}

}  // namespace vx::app
