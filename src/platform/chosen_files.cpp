#include "platform/chosen_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include <fmt/format.h>
#include <glib.h>

#include "base/try.hpp"
#include "platform/fs_util.hpp"
#include "platform/own_folders.hpp"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

// Matched anywhere in the lower-cased path with "/" turned into "\", so only whole folder names
// match, at any depth.
constexpr std::array<std::string_view, 8> kProtectedFragments = {
    "\\start menu\\programs\\startup\\", "\\windows\\", "\\.ssh\\",   "\\.config\\autostart\\",
    "\\library\\launchagents\\",         "\\etc\\",     "\\.gnupg\\",
    "\\.local\\share\\keyrings\\",  // the desktop's secret store
};

// System trees of this platform, matched as leading folders only: a project folder named "dev"
// elsewhere is fine.
constexpr std::array<std::string_view, 5> kProtectedRoots = {"/proc", "/sys", "/dev", "/run", "/etc"};

// The longest part of a file's own name kept in the name of its interim file.
constexpr std::size_t kInterimStem = 200;

std::unexpected<ChosenPathError> refuse(Refusal r, int err = 0) {
  return std::unexpected(ChosenPathError{r, err ? std::error_code(err, std::generic_category()) : std::error_code()});
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// The system reads a path only up to its first NUL: a path holding one would name another place
// than the text received.
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool starts_with_folder(const fs::path& p, const fs::path& folder) {
  auto pi = p.begin();
  for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

std::optional<Refusal> refusal_of(Placement p) {
  switch (p) {
    case Placement::User: return std::nullopt;
    case Placement::OwnFolder: return Refusal::OwnFolder;
    case Placement::SystemPlace: return Refusal::ProtectedLocation;
  }
  return Refusal::ProtectedLocation;
}

// The folder open as `dirfd`, judged by identity, then `real` (a path in it) by its text.
Expected<void, ChosenPathError> judge(int dirfd, const fs::path& real, const ProtectedIds& ids) {
  if (auto r = refusal_of(placement_of(dirfd, ids))) return refuse(*r);
  if (is_protected_location(real)) return refuse(Refusal::ProtectedLocation);
  return {};
}

// The deepest folder of `p` (itself or an ancestor) that exists, judged; used where the folder
// asked for is missing, so that a protected place is refused as such, not as missing.
Expected<void, ChosenPathError> judge_deepest_existing(fs::path p, const ProtectedIds& ids) {
  for (; !p.empty(); p = p.parent_path()) {
    UniqueFd fd(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
      auto real = real_path_of_fd(fd.get());
      return judge(fd.get(), real ? *real / "" : p / "", ids);
    }
    if (p == p.parent_path()) break;
  }
  return {};
}

// An existing link at the target's name: judged by where it leads, as far as that exists.
Expected<void, ChosenPathError> judge_link(const WriteTarget& t, const ProtectedIds& ids) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(t.folder.get(), t.name.c_str(), text.data(), text.size());
  if (n <= 0) return {};  // gone meanwhile: the write replaces whatever is there
  text.resize(static_cast<std::size_t>(n));
  const fs::path link(text);
  std::error_code ec;
  fs::path to = fs::weakly_canonical(link.is_absolute() ? link : t.real_folder / link, ec);
  if (ec) to = link.is_absolute() ? link : t.real_folder / link;
  if (is_protected_location(to)) return refuse(Refusal::ProtectedLocation);
  return judge_deepest_existing(to.parent_path(), ids);
}

UniqueFd open_folder(const fs::path& p) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder the user may write in but not list still takes a file.
  if (!fd && errno == EACCES) fd.reset(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd;
}

std::string random_hex() {
  std::array<unsigned char, 8> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

bool is_protected_location(const fs::path& canonical) {
  for (auto root : kProtectedRoots) {
    if (starts_with_folder(canonical, fs::path(root))) return true;
  }
  std::string text = path_text(canonical);
  gchar* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string folded(lower);
  g_free(lower);
  std::replace(folded.begin(), folded.end(), '/', '\\');
  return std::any_of(kProtectedFragments.begin(), kProtectedFragments.end(),
                     [&](std::string_view f) { return folded.find(f) != std::string::npos; });
}

Expected<WriteTarget, ChosenPathError> open_write_target(const std::string& path, const StorageState& storage,
                                                         WriteTargetOptions options) {
  if (holds_nul(path)) return refuse(Refusal::InvalidName);
  const fs::path target(path);
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const ProtectedIds ids = protected_ids(storage);
  WriteTarget out;
  out.name = target.filename().string();
  out.folder = open_folder(parent);
  if (!out.folder) {
    const int err = errno;
    if (err != ENOENT) return refuse(Refusal::Io, err);
    VX_CHECK(judge_deepest_existing(parent, ids));
    if (!options.create_parents) return refuse(Refusal::NotFound, err);
    if (auto ec = create_private_dirs(parent)) return refuse(Refusal::Io, ec.value());
    out.folder = open_folder(parent);
    if (!out.folder) return refuse(errno == ENOENT ? Refusal::NotFound : Refusal::Io, errno);
  }
  auto real = real_path_of_fd(out.folder.get());
  if (!real) return refuse(Refusal::ProtectedLocation);
  out.real_folder = *real;
  VX_CHECK(judge(out.folder.get(), out.real_folder / out.name, ids));
  if (out.name.empty() || out.name == "." || out.name == "..") return refuse(Refusal::InvalidName);

  struct stat st{};
  if (::fstatat(out.folder.get(), out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      const FileId id{st.st_dev, st.st_ino};
      for (const auto* list : {&ids.own, &ids.above}) {
        if (std::find(list->begin(), list->end(), id) != list->end()) return refuse(Refusal::OwnFolder);
      }
      return refuse(Refusal::NotAFile, EISDIR);
    }
    if (S_ISLNK(st.st_mode)) {
      VX_CHECK(judge_link(out, ids));
    }
  }
  return out;
}

namespace {

// `from` renamed as `to` in `dir` without replacing anything there; a file system that lacks the
// flag gets a hard link, which never replaces either, and the old name goes.
int rename_no_replace(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  ::unlinkat(dir, from, 0);
  return 0;
}

}  // namespace

std::error_code replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                                const ReplaceOptions& options) {
  std::string interim;
  if (options.interim_prefix.empty()) {
    std::size_t stem = std::min(name.size(), kInterimStem);
    while (stem > 0 && stem < name.size() && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80) --stem;
    interim = "." + name.substr(0, stem) + "." + random_hex() + ".tmp";
  } else {
    interim = std::string(options.interim_prefix) + random_hex();
  }
  UniqueFd fd(::openat(dir, interim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  std::error_code failed = write_all(fd.get(), bytes);
  if (!failed && ::fchmod(fd.get(), mode) != 0) failed = last_error();
  if (!failed && ::fsync(fd.get()) != 0) failed = last_error();
  if (::close(fd.release()) != 0 && !failed) failed = last_error();
  if (!failed) {
    const int rc = options.no_replace ? rename_no_replace(dir, interim.c_str(), name.c_str())
                                      : ::renameat(dir, interim.c_str(), dir, name.c_str());
    if (rc != 0) failed = last_error();
  }
  if (failed) {
    ::unlinkat(dir, interim.c_str(), 0);
    return failed;
  }
  // Makes the rename itself durable where the folder can be flushed (not through O_PATH, not on
  // some network file systems): it has happened either way.
  static_cast<void>(::fsync(dir));
  return {};
}

Expected<fs::path, ChosenPathError> check_chosen_file(const std::string& path, const StorageState& storage) {
  if (holds_nul(path)) return refuse(Refusal::NotFound, EINVAL);
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return refuse(Refusal::NotFound, ec.value());
  const fs::path parent = canonical.has_parent_path() ? canonical.parent_path() : fs::path("/");
  UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return refuse(Refusal::NotFound, errno);
  struct stat st{};
  // A regular file only: a FIFO would hold the reader waiting for a writer, a socket or a device
  // is no document.
  if (::fstatat(folder.get(), canonical.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return refuse(Refusal::NotAFile);
  }
  const ProtectedIds ids = protected_ids(storage);
  VX_CHECK(judge(folder.get(), canonical, ids));
  if (st.st_nlink > 1) {
    const auto own = own_file_ids(storage);
    if (std::find(own.begin(), own.end(), FileId{st.st_dev, st.st_ino}) != own.end()) return refuse(Refusal::OwnFolder);
  }
  return canonical;
}

Expected<fs::path, ChosenPathError> check_chosen_folder(const fs::path& path, const StorageState& storage) {
  if (holds_nul(path.native())) return refuse(Refusal::NotFound, EINVAL);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return refuse(Refusal::NotFound, ec.value());
  UniqueFd folder(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return refuse(Refusal::NotFound, errno);
  VX_CHECK(judge(folder.get(), canonical / "", protected_ids(storage)));
  return canonical;
}

Expected<UniqueFd, ChosenPathError> open_chosen_folder(const fs::path& path, const StorageState& storage) {
  if (holds_nul(path.native())) return refuse(Refusal::NotFound, EINVAL);
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return refuse(errno == ENOENT || errno == ENOTDIR ? Refusal::NotFound : Refusal::Io, errno);
  auto real = real_path_of_fd(folder.get());
  if (!real) return refuse(Refusal::ProtectedLocation);
  VX_CHECK(judge(folder.get(), *real / "", protected_ids(storage)));
  return folder;
}

Expected<void, ChosenPathError> check_open_file(int fd, const StorageState& storage) {
  const auto real = real_path_of_fd(fd);
  auto self = file_id_at(fd, "");
  if (!real || !self || !real->has_parent_path()) return refuse(Refusal::ProtectedLocation);
  UniqueFd folder(::open(real->parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder || file_id_at(folder.get(), real->filename().c_str()) != self) {
    return refuse(Refusal::ProtectedLocation);  // it cannot be told where the file lies
  }
  VX_CHECK(judge(folder.get(), *real, protected_ids(storage)));
  // A file with other names may be one of the application's files under a name of the user's.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    const auto own = own_file_ids(storage);
    if (std::find(own.begin(), own.end(), *self) != own.end()) return refuse(Refusal::OwnFolder);
  }
  return {};
}

}  // namespace vx::platform
