#include "sync/folder_target.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/try.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_util.hpp"
#include "sync/target_name.hpp"

namespace vx::sync {

namespace {

TargetError from_errno(int err, std::string_view what) {
  std::string detail = std::string(what) + " : " + std::strerror(err);
  switch (err) {
    case ENOSPC:
    case EDQUOT: return {TargetErrorKind::full, std::move(detail)};
    case ENOENT: return {TargetErrorKind::not_found, std::move(detail)};
    case EEXIST: return {TargetErrorKind::exists, std::move(detail)};
    case EIO:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN: return {TargetErrorKind::unreachable, std::move(detail)};
    case ELOOP:
    case EXDEV: return {TargetErrorKind::refused, std::string(what) + " : lien symbolique refusé dans le dossier"};
    default: return {TargetErrorKind::refused, std::move(detail)};
  }
}

// One segment opened below `dirfd`, never through a link: openat2 bound beneath the folder with
// no link resolved where the kernel has it, O_NOFOLLOW on the one segment otherwise (names carry
// no '/' here, so the segment is the last component and O_NOFOLLOW covers it).
int open_below(int dirfd, const std::string& segment, int flags, mode_t mode = 0) {
  static std::atomic<bool> has_openat2{true};
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (has_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirfd, segment.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // ENOSYS: an older kernel; EPERM: a system-call filter that does not know the call.
    if (errno == ENOSYS) has_openat2.store(false, std::memory_order_relaxed);
  }
  return ::openat(dirfd, segment.c_str(), flags, mode);
}

}  // namespace

TargetResult<std::unique_ptr<FolderTarget>> FolderTarget::open(const std::filesystem::path& root) {
  // The root is the user's choice, links on the way to it included; below it none is followed.
  platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(TargetError{TargetErrorKind::unreachable, "dossier introuvable"});
    return std::unexpected(from_errno(err, "ouverture du dossier"));
  }
  return std::unique_ptr<FolderTarget>(new FolderTarget(root));
}

TargetResult<platform::UniqueFd> FolderTarget::folder(const std::vector<std::string>& segments, std::size_t count,
                                                      bool make) {
  // The folder is looked up again by its path at each call, so that no descriptor holds a key
  // that is being unmounted and a folder moved away is not written to under its old name.
  platform::UniqueFd at(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return std::unexpected(TargetError{TargetErrorKind::unreachable, "dossier disparu"});
    }
    return std::unexpected(from_errno(err, "dossier"));
  }
  for (std::size_t i = 0; i < count; ++i) {
    platform::UniqueFd next(open_below(at.get(), segments[i], O_RDONLY | O_DIRECTORY));
    if (!next && errno == ENOENT && make) {
      if (::mkdirat(at.get(), segments[i].c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(from_errno(errno, "création du dossier"));
      }
      static_cast<void>(::fsync(at.get()));
      next.reset(open_below(at.get(), segments[i], O_RDONLY | O_DIRECTORY));
    }
    if (!next) {
      const int err = errno;
      // O_NOFOLLOW|O_DIRECTORY on a link answers ENOTDIR or ELOOP: either way a link is refused.
      if (err == ENOTDIR) return std::unexpected(TargetError{TargetErrorKind::refused, "pas un dossier (ou un lien)"});
      return std::unexpected(from_errno(err, "dossier"));
    }
    at = std::move(next);
  }
  return at;
}

TargetResult<std::vector<std::string>> FolderTarget::list(std::string_view dir, std::size_t max_entries) {
  if (!is_target_dir(dir)) return std::unexpected(bad_name(dir));
  const auto segments = name_segments(dir);
  auto at = folder(segments, segments.size(), false);
  if (!at) {
    if (at.error().kind == TargetErrorKind::not_found) return std::vector<std::string>{};
    return std::unexpected(at.error());
  }
  DIR* d = ::fdopendir(at->release());
  if (d == nullptr) return std::unexpected(from_errno(errno, "lecture du dossier"));
  std::vector<std::string> out;
  bool too_many = false;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n.starts_with(kPartPrefix) || !is_target_name(n)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) type = DT_REG;
    }
    if (type != DT_REG) continue;
    if (out.size() == max_entries) {
      too_many = true;
      break;
    }
    out.emplace_back(n);
  }
  const int err = errno;
  ::closedir(d);
  if (too_many) {
    return std::unexpected(TargetError{TargetErrorKind::too_large,
                                       "plus de " + std::to_string(max_entries) + " fichiers dans le dossier"});
  }
  if (err != 0) return std::unexpected(from_errno(err, "lecture du dossier"));
  std::sort(out.begin(), out.end());
  return out;
}

TargetResult<std::string> FolderTarget::get(std::string_view name, std::size_t max_bytes) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  const auto segments = name_segments(name);
  VX_TRY(auto at, folder(segments, segments.size() - 1, false));
  platform::UniqueFd fd(open_below(at.get(), segments.back(), O_RDONLY));
  if (!fd) return std::unexpected(from_errno(errno, "lecture"));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(errno, "lecture"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(TargetError{TargetErrorKind::refused, "pas un fichier"});
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(
        TargetError{TargetErrorKind::too_large, "fichier de plus de " + std::to_string(max_bytes) + " octets"});
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // Read to the end, whatever fstat said: a file that grows past the bound is refused too.
  while (true) {
    if (have == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(from_errno(errno, "lecture"));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) {
    return std::unexpected(
        TargetError{TargetErrorKind::too_large, "fichier de plus de " + std::to_string(max_bytes) + " octets"});
  }
  out.resize(have);
  return out;
}

TargetResult<void> FolderTarget::write_aside(std::string_view name, std::string_view bytes, bool replacing) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  const auto segments = name_segments(name);
  VX_TRY(auto at, folder(segments, segments.size() - 1, true));
  const std::string& leaf = segments.back();
  if (!replacing) {
    // Refused early when the name is taken; the rename refuses it again if it comes meanwhile.
    struct stat st{};
    if (::fstatat(at.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return std::unexpected(TargetError{TargetErrorKind::exists, "le fichier existe déjà"});
    }
  }
  const std::string prefix = part_prefix(leaf);
  platform::ReplaceOptions options;
  options.interim_prefix = prefix;
  options.no_replace = !replacing;
  if (const std::error_code ec = platform::replace_file_at(at.get(), leaf, bytes, 0600, options)) {
    if (!replacing && ec.value() == EEXIST) {
      return std::unexpected(TargetError{TargetErrorKind::exists, "le fichier existe déjà"});
    }
    return std::unexpected(from_errno(ec.value(), replacing ? "remplacement" : "écriture"));
  }
  return {};
}

namespace {

enum class TakenAway { removed, absent, kept };

// `leaf` in `dir` removed by its identity: opened (never through a link) and checked to be a
// file, then renamed to the hidden name `aside`, and unlinked only when that name holds the very
// file that was checked; anything else found there is put back. With `before`, a file changed
// since is kept.
TargetResult<TakenAway> take_away(int dir, const std::string& leaf, const std::string& aside,
                                  std::optional<std::chrono::system_clock::time_point> before = std::nullopt) {
  platform::UniqueFd fd(open_below(dir, leaf, O_PATH));
  if (!fd) {
    if (errno == ENOENT) return TakenAway::absent;
    if (errno == ELOOP) return std::unexpected(TargetError{TargetErrorKind::refused, "pas un fichier"});
    return std::unexpected(from_errno(errno, "suppression"));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(errno, "suppression"));
  // Only a file is removed; a folder or a link in its place is left as it is.
  if (!S_ISREG(st.st_mode)) return std::unexpected(TargetError{TargetErrorKind::refused, "pas un fichier"});
  if (before) {
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed >= *before) return TakenAway::kept;
  }
  int rc = ::renameat2(dir, leaf.c_str(), dir, aside.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::renameat(dir, leaf.c_str(), dir, aside.c_str());
  if (rc != 0) {
    if (errno == ENOENT) return TakenAway::absent;
    return std::unexpected(from_errno(errno, "suppression"));
  }
  struct stat now{};
  if (::fstatat(dir, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    // Another file came under the name between the check and the rename: it goes back untouched.
    static_cast<void>(::renameat2(dir, aside.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE));
    return std::unexpected(TargetError{TargetErrorKind::refused, "le fichier a changé pendant la suppression"});
  }
  if (::unlinkat(dir, aside.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(from_errno(errno, "suppression"));
  }
  return TakenAway::removed;
}

}  // namespace

TargetResult<void> FolderTarget::remove(std::string_view name) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  const auto segments = name_segments(name);
  auto at = folder(segments, segments.size() - 1, false);
  if (!at) {
    if (at.error().kind == TargetErrorKind::not_found) return {};
    return std::unexpected(at.error());
  }
  VX_TRY(const TakenAway taken, take_away(at->get(), segments.back(), part_name(segments.back())));
  if (taken == TakenAway::removed && ::fsync(at->get()) != 0 && errno != EINVAL) {
    return std::unexpected(from_errno(errno, "suppression"));
  }
  return {};
}

TargetResult<std::size_t> FolderTarget::sweep_parts(std::string_view dir, std::string_view leaf_prefix,
                                                    std::chrono::system_clock::time_point before) {
  if (!is_target_dir(dir)) return std::unexpected(bad_name(dir));
  const auto segments = name_segments(dir);
  auto at = folder(segments, segments.size(), false);
  if (!at) {
    if (at.error().kind == TargetErrorKind::not_found) return std::size_t{0};
    return std::unexpected(at.error());
  }
  platform::UniqueFd listed(::openat(at->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listed ? ::fdopendir(listed.release()) : nullptr;
  if (d == nullptr) return std::unexpected(from_errno(errno, "lecture du dossier"));
  std::vector<std::string> parts;
  while (dirent* e = ::readdir(d)) {
    if (is_part_for(e->d_name, leaf_prefix) && parts.size() < kMaxSweptParts) parts.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::size_t removed = 0;
  for (const std::string& part : parts) {
    // One that cannot be taken (a link planted under such a name, a file changed meanwhile) stays.
    auto taken = take_away(at->get(), part, part_name(leaf_prefix), before);
    if (taken && *taken == TakenAway::removed) ++removed;
  }
  if (removed > 0) static_cast<void>(::fsync(at->get()));
  return removed;
}

}  // namespace vx::sync
