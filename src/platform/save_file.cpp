#include "platform/save_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/try.hpp"
#include "platform/fd.hpp"
#include "platform/fs_util.hpp"
#include "platform/own_folders.hpp"
#include "platform/save_targets.hpp"

namespace vx::platform {
namespace {

constexpr int kTemporaryNameTries = 16;

std::unexpected<SaveError> fail(SaveError::Kind kind, std::string text, int err = 0) {
  return std::unexpected(SaveError{kind, std::move(text), err});
}

std::unexpected<SaveError> refuse(std::string text) { return fail(SaveError::Kind::Refused, std::move(text)); }

std::unexpected<SaveError> system_failure(int err) {
  if (err == ENOSPC || err == EDQUOT) {
    return fail(SaveError::Kind::NoSpace, "espace disque insuffisant : le fichier n'a pas été modifié", err);
  }
  if (err == EACCES || err == EPERM || err == EROFS) {
    return fail(SaveError::Kind::Denied, "écriture refusée à cet emplacement", err);
  }
  return fail(SaveError::Kind::System, fmt::format("le fichier n'a pas pu être écrit (erreur système {})", err), err);
}

// Whether the folder open as `folder` may receive a file the user chose: neither one of the
// application's own folders (nor below one) nor a system or key location, judged by the identity
// of the folder and of each folder above it (the platform's one rule for chosen files).
SaveResult<void> check_destination(int folder, const StorageState& storage) {
  if (placement_of(folder, protected_ids(storage)) != Placement::User) {
    return fail(SaveError::Kind::NotAllowed, "VALTRIX n'enregistre pas de fichier à cet emplacement");
  }
  return {};
}

// The names the temporary file is tried under: random, hidden, beside the target.
std::vector<std::string> temporary_names(const std::string& name) {
  std::vector<std::string> out;
#ifdef VALTRIX_TEST_SEAMS
  // Tests plant links at the first names tried.
  if (const char* v = std::getenv("VALTRIX_TEST_SAVE_TEMP_NAMES"); v && *v) {
    std::string list(v);
    for (std::size_t i = 0; i <= list.size();) {
      const std::size_t j = std::min(list.find(',', i), list.size());
      if (j > i) out.push_back(list.substr(i, j - i));
      i = j + 1;
    }
  }
#endif
  std::string stem = name.substr(0, std::min<std::size_t>(name.size(), 64));
  while (out.size() < kTemporaryNameTries) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    out.push_back(fmt::format(".{}.{}.partiel", stem, hex));
  }
  return out;
}

// The folder the user chose, opened once by its real path; a link put in its place is refused
// by O_NOFOLLOW and O_DIRECTORY together, another folder by its identity.
SaveResult<UniqueFd> open_target_folder(const SaveTarget& target, const StorageState& storage) {
  UniqueFd folder(::open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string changed = "le dossier choisi a changé depuis : choisissez à nouveau l'emplacement";
  if (!folder) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return fail(SaveError::Kind::NotAllowed, changed);
    return system_failure(errno);
  }
  struct stat fst{};
  if (::fstat(folder.get(), &fst) != 0) return system_failure(errno);
  const auto real = real_path_of_fd(folder.get());
  if (fst.st_dev != target.folder_dev || fst.st_ino != target.folder_ino || !real || *real != target.folder) {
    return fail(SaveError::Kind::NotAllowed, changed);
  }
  VX_CHECK(check_destination(folder.get(), storage));
  return folder;
}

// What the name holds now, not followed: a folder is refused, a regular file's permission bits
// (set-id bits aside) are kept; none for a name that holds no file.
SaveResult<std::optional<mode_t>> mode_to_keep(int folder, const std::string& name) {
  struct stat old{};
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return system_failure(errno);
    return std::nullopt;
  }
  if (S_ISDIR(old.st_mode)) return refuse("un dossier porte déjà ce nom");
  if (!S_ISREG(old.st_mode)) return std::nullopt;
  return static_cast<mode_t>(old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
}

}  // namespace

std::string too_large_to_save_text() {
  return fmt::format("fichier trop volumineux pour être enregistré ({} Mio au plus)", kWriteFileLimit >> 20);
}

SaveResult<ChosenFile> open_chosen_file(const std::string& path, const StorageState& storage) {
  const auto target = find_save_target(path);
  if (!target) return refuse("emplacement non choisi dans la fenêtre d'enregistrement");
  VX_TRY(UniqueFd folder, open_target_folder(*target, storage));
  VX_TRY(const std::optional<mode_t> kept, mode_to_keep(folder.get(), target->name));
  const mode_t mode = kept.value_or(0666);

  // O_PATH descriptors serve as the folder of *at calls, but the temporary file and the folder's
  // own sync need real ones.
  UniqueFd dir(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return system_failure(errno);
  std::string temporary;
  UniqueFd out;
  for (const auto& candidate : temporary_names(target->name)) {
    out.reset(::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out) {
      temporary = candidate;
      break;
    }
    if (errno != EEXIST) return system_failure(errno);
  }
  if (!out) return fail(SaveError::Kind::System, "aucun nom de fichier temporaire libre dans ce dossier");
  ChosenFile file(dir.release(), temporary, target->name, out.release());
  // Ours: created just now by this descriptor, so giving it the old file's bits changes nothing else.
  if (kept && ::fchmod(file.fd(), mode) != 0) return system_failure(errno);
  return file;
}

ChosenFile::ChosenFile(ChosenFile&& o) noexcept
    : dir_(std::exchange(o.dir_, -1)),
      temporary_(std::move(o.temporary_)),
      name_(std::move(o.name_)),
      fd_(std::exchange(o.fd_, -1)) {}

ChosenFile::~ChosenFile() { discard(); }

void ChosenFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dir_ >= 0) {
    if (!temporary_.empty()) ::unlinkat(dir_, temporary_.c_str(), 0);
    ::close(dir_);
  }
  dir_ = -1;
}

SaveResult<void> ChosenFile::write(std::string_view bytes) {
  if (const std::error_code failed = write_all(fd_, bytes)) return system_failure(failed.value());
  return {};
}

SaveResult<std::uint64_t> ChosenFile::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return system_failure(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

SaveResult<void> ChosenFile::commit() {
  if (fd_ < 0 || dir_ < 0) return fail(SaveError::Kind::System, "fichier déjà enregistré");
  if (::fsync(fd_) != 0) {
    const int err = errno;
    discard();
    return system_failure(err);
  }
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) {
    const int err = errno;
    discard();
    return system_failure(err);
  }
  if (::renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) {
    const int err = errno;
    discard();
    if (err == EISDIR) return refuse("un dossier porte déjà ce nom");
    return system_failure(err);
  }
  temporary_.clear();
  static_cast<void>(::fsync(dir_));  // the rename is done; a folder that cannot sync still holds it
  ::close(std::exchange(dir_, -1));
  return {};
}

SaveResult<void> write_chosen_file(const std::string& path, std::string_view bytes, const StorageState& storage) {
  if (bytes.size() > kWriteFileLimit) return refuse(too_large_to_save_text());
  VX_TRY(ChosenFile file, open_chosen_file(path, storage));
  VX_CHECK(file.write(bytes));
  return file.commit();
}

}  // namespace vx::platform
