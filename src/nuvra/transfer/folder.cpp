/*
 * Opens the folder chosen for a transfer, lists what lies below it, and reads or creates files
 * there, working from a descriptor rather than from the path. ChosenFolder::open comes first: it
 * records the mount and the protected identities that subfolders are later compared with.
 * list_folder walks the tree and turns trouble with a single entry into an issue, failing only
 * when there are too many entries. Reading goes by relative path through OpenedDirs and tests the
 * file anew, since it may have changed since the listing.
 */
#include "nuvra/transfer/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/try.hpp"
#include "nuvra/text.hpp"
#include "nuvra/transfer/vault.hpp"
#include "platform/fs_util.hpp"

namespace vx::nuvra {

namespace {

constexpr std::string_view kOwnFolderMessage =
    "VALTRIX ne peut pas utiliser ce dossier : il contient ses propres données, ou se trouve dedans.";
constexpr std::string_view kSystemPlaceMessage = "VALTRIX ne peut pas utiliser un dossier de cet emplacement.";

std::unexpected<StoreError> refused(std::string message) {
  return std::unexpected(StoreError::invalid_input(std::move(message)));
}

// Device and inode together tell whether two names lead to the same folder, whatever their paths.
platform::FileId identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// 5 s and 250,000,000 ns give 5250; the cast comes first so that the product is computed in 64
// bits.
std::int64_t mtime_ms_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The name needs something before the extension, so ".md" alone is no note; "Note.MD" is one.
bool is_note_name(std::string_view name) {
  return name.size() > 3 && ascii_lower(name.substr(name.size() - 3)) == ".md";
}

// The components of a relative path; none for an empty one, a "." or ".." part, or an absolute path.
std::optional<std::vector<std::string>> parts_of(std::string_view rel) {
  std::vector<std::string> parts;
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  std::size_t start = 0;
  // "<=" gives a trailing slash its empty last part, so "a/" is refused; "a/b" ends with start at
  // 4, past its size of 3.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(start, end - start);
    // A NUL would cut the name short when it reaches the system as a C string.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The state of one listing, shared by walk and enter, which call each other once per folder level.
struct Walker {
  const ChosenFolder& folder;
  const TransferLimits& limits;
  FolderListing out;
  // Entries met in the whole tree so far, not just in the current folder.
  std::size_t seen = 0;

  void issue(std::string path, std::string_view why, std::optional<std::string> detail = std::nullopt) {
    out.issues.push_back({std::move(path), std::string(why), std::move(detail)});
  }

  // Lists one open folder, then handles its entries by type. A folder that cannot be listed
  // becomes an issue and counts as success, so the rest of the tree is still read.
  Expected<void, StoreError> walk(int dir, const std::string& rel, std::size_t depth) {
    auto listed = platform::entry_names(dir);
    if (!listed) {
      issue(rel, reason::kUnreadable, platform::error_text({listed.error(), std::generic_category()}));
      return {};
    }
    // Counted before the dot names are dropped, so they use up the limit too. With a limit of 100,
    // a root of 60 entries and a subfolder of 41 make 101, and the listing is refused.
    seen += listed->size();
    if (seen > limits.max_entries) {
      return refused(fmt::format("Ce dossier contient plus de {} éléments : une importation en lit au plus autant.",
                                 limits.max_entries));
    }
    std::vector<std::string> names;
    // Names starting with a dot are the tools' own (.obsidian, .git, .trash).
    for (auto& name : *listed) {
      if (!name.starts_with('.')) names.push_back(std::move(name));
    }
    // Gives the issues an order that does not depend on how the file system returns names.
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
      const std::string path = join_rel(rel, name);
      // The raw name is not fit for a report, so the issue carries a readable approximation; a
      // folder named so is not entered.
      if (first_invalid_utf8(name)) {
        issue(platform::lossy_utf8(path), reason::kNotUtf8);
        continue;
      }
      struct stat st{};
      // Looks at the entry itself: if links were followed, the link test below would never be
      // true.
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        issue(path, reason::kUnreadable, platform::error_text({errno, std::generic_category()}));
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        issue(path, reason::kSymlink);
      } else if (S_ISDIR(st.st_mode)) {
        // Fails only when the entry limit is passed somewhere below; other trouble in the
        // subfolder is already an issue.
        VX_CHECK(enter(dir, name, path, st, depth));
      } else if (S_ISREG(st.st_mode)) {
        // The same file has another name, which may lie outside the chosen folder.
        if (st.st_nlink > 1) {
          issue(path, reason::kHardLink);
          continue;
        }
        if (folder.is_other_mount(dir, name.c_str())) {  // a file bound over one of the folder's
          issue(path, reason::kOtherMount);
          continue;
        }
        // Files of other kinds are listed as well as notes, the last field telling them apart.
        out.files.push_back({path, static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st), is_note_name(name)});
      } else if (is_note_name(name)) {
        // A pipe, socket or device is reported only when its name promises a note; others are
        // passed over silently.
        issue(path, reason::kNotRegular);
      }
    }
    return {};
  }

  // Tests a subfolder by name, opens it, then tests what was really opened, because the name may
  // lead elsewhere by then.
  Expected<void, StoreError> enter(int dir, const std::string& name, const std::string& path, const struct stat& st,
                                   std::size_t depth) {
    // The chosen folder has depth 0. With max_depth 2, a/b is read and a/b/c is reported.
    if (depth + 1 > limits.max_depth) {
      issue(path, reason::kTooDeep);
      return {};
    }
    if (folder.is_other_mount(dir, name.c_str())) {
      issue(path, reason::kOtherMount);
      return {};
    }
    // Protected folders can lie below the chosen one even though the chosen one passed its own
    // test.
    if (folder.is_refused(identity_of(st))) {
      issue(path, reason::kOwnFolder);
      return {};
    }
    // The identity compared below must come from this descriptor, not from a second look at the
    // name.
    Descriptor sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now{};
    if (!sub || ::fstat(sub.get(), &now) != 0) {
      issue(path, reason::kUnreadable, platform::error_text({errno, std::generic_category()}));
      return {};
    }
    // Swapped between the look and the open: passed over.
    if (identity_of(now) != identity_of(st)) {
      issue(path, reason::kSymlink);
      return {};
    }
    if (folder.is_other_mount(sub.get(), "")) {  // mounted there between the look and the open
      issue(path, reason::kOtherMount);
      return {};
    }
    // `sub` stays open while its subtree is read, so max_depth also bounds how many descriptors
    // the walk holds at once.
    return walk(sub.get(), path, depth + 1);
  }
};

}  // namespace

// The chosen path may itself be a link, as it is opened without O_NOFOLLOW; the checks then apply
// to the folder it led to. Nothing is returned until all of them have passed.
Expected<ChosenFolder, StoreError> ChosenFolder::open(const std::string& path, const StorageState& storage) {
  if (path.empty()) return refused("Choisissez un dossier.");
  // The system would read the path only up to the NUL: another folder than the one named.
  if (path.find('\0') != std::string::npos)
    return refused("Ce chemin contient un caractère nul : choisissez un dossier.");
  ChosenFolder f;
  // The path as the person chose it is read once, here; from now on only the descriptor counts.
  f.fd_ = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!f.fd_) {
    // These two errors get their own message because the person can correct them by choosing
    // again.
    if (errno == ENOTDIR) return refused(fmt::format("Un dossier est attendu : {}", path));
    if (errno == ENOENT) return refused(fmt::format("Ce dossier est introuvable : {}", path));
    return refused(fmt::format("Ce dossier ne peut pas être ouvert : {} ({})", path,
                               platform::error_text({errno, std::generic_category()})));
  }
  struct stat st{};
  if (::fstat(f.fd_.get(), &st) != 0) return refused(fmt::format("Ce dossier ne peut pas être ouvert : {}", path));
  f.id_ = identity_of(st);
  // The reference for is_other_mount: what lies below must be on this same mount.
  auto mark = platform::mount_mark_at(f.fd_.get(), "");
  if (!mark) return refused(fmt::format("Ce dossier ne peut pas être ouvert : {}", path));
  f.mount_ = *mark;
  // Asked of the descriptor, so it names the folder that was opened even if the path has since
  // come to mean another.
  auto real = platform::real_path_of_fd(f.fd_.get());
  if (!real) return refused(fmt::format("Ce dossier ne peut pas être ouvert : {}", path));
  f.real_ = real->string();
  // The folder itself or any folder above it, by identity: another name of the data folder (a
  // link, a second mount) is refused as well.
  f.ids_ = platform::protected_ids(storage);
  switch (platform::placement_of(f.fd_.get(), f.ids_)) {
    case platform::Placement::User: return f;
    case platform::Placement::OwnFolder: return refused(std::string(kOwnFolderMessage));
    case platform::Placement::SystemPlace: return refused(std::string(kSystemPlaceMessage));
  }
  // Reached only for a value outside the three above, and refuses rather than lets it through.
  return refused(std::string(kSystemPlaceMessage));
}

// An empty name asks about `dir` itself, otherwise about the entry of that name. When the mount
// cannot be determined, the answer is yes, so the entry is left out.
bool ChosenFolder::is_other_mount(int dir, const char* name) const {
  const auto mark = platform::mount_mark_at(dir, name);
  return !mark || platform::starts_other_mount(*mark, mount_);
}

// Uses the identities that open() collected, VALTRIX's own and the system's alike.
bool ChosenFolder::is_refused(const platform::FileId& id) const {
  return std::find(ids_.own.begin(), ids_.own.end(), id) != ids_.own.end() ||
         std::find(ids_.system.begin(), ids_.system.end(), id) != ids_.system.end();
}

Expected<FolderListing, StoreError> list_folder(const ChosenFolder& folder, const TransferLimits& limits) {
  Walker w{folder, limits, {}, 0};
  VX_CHECK(w.walk(folder.fd(), "", 0));
  // The walk's order is not that of whole paths: it meets folder "a" before "a.md" and so gives
  // "a/x.md" first, while "." sorts before "/" and puts "a.md" ahead.
  std::sort(w.out.files.begin(), w.out.files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.rel_path < b.rel_path; });
  // `out` is a member, not a local variable, so without the move the whole listing would be
  // copied.
  return std::move(w.out);
}

// Goes down one component at a time, each opened from the folder just checked, so no part of the
// path is resolved by the system on its own. With `create`, missing folders are made on the way.
Expected<Descriptor, std::string_view> open_dir_below(const ChosenFolder& folder, std::string_view rel_dir,
                                                      bool create) {
  // A descriptor of its own, so that the caller can close the result without closing the chosen
  // folder's.
  Descriptor cur(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return std::unexpected(reason::kUnreadable);
  // Must come before parts_of, which refuses an empty path.
  if (rel_dir.empty()) return cur;
  auto parts = parts_of(rel_dir);
  if (!parts) return std::unexpected(reason::kAttachmentOutside);
  for (const auto& part : *parts) {
    // An existing entry is fine here, whatever it is; the open below finds out whether it is a
    // real folder.
    if (create && ::mkdirat(cur.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(reason::kUnreadable);
    }
    // O_NOFOLLOW: a link planted where a folder is expected is refused, never entered.
    Descriptor next(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // With O_DIRECTORY a link can fail with ENOTDIR rather than ELOOP, so both give one reason;
      // an ordinary file in a folder's place gets it too.
      if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(reason::kSymlink);
      if (errno == ENOENT) return std::unexpected(reason::kAttachmentMissing);
      return std::unexpected(reason::kUnreadable);
    }
    struct stat st{};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(reason::kUnreadable);
    if (folder.is_other_mount(next.get(), "")) return std::unexpected(reason::kOtherMount);
    if (folder.is_refused(identity_of(st))) return std::unexpected(reason::kOwnFolder);
    cur = std::move(next);
  }
  return cur;
}

// Opens a folder at its first use and keeps it in dirs_, which still owns the descriptor: callers
// must not close it. A failure is not kept, so the next call tries again.
Expected<int, std::string_view> OpenedDirs::get(const std::string& rel_dir) {
  if (auto d = dirs_.find(rel_dir); d != dirs_.end()) return d->second.get();
  VX_TRY(Descriptor d, open_dir_below(folder_, rel_dir, create_));
  return dirs_.emplace(rel_dir, std::move(d)).first->second.get();
}

Expected<std::string, std::string_view> read_below(OpenedDirs& dirs, std::string_view rel_path,
                                                   std::uint64_t max_bytes) {
  auto parts = parts_of(rel_path);
  if (!parts) return std::unexpected(reason::kAttachmentOutside);
  const std::string name = parts->back();
  // Drops the name and its slash: "img/a.png" gives "img". A bare "a.png" gives an empty part, the
  // chosen folder itself.
  const std::string dir_part(rel_path.size() > name.size() ? rel_path.substr(0, rel_path.size() - name.size() - 1)
                                                           : std::string_view{});
  VX_TRY(int dir, dirs.get(dir_part));
  // Non-blocking: a pipe planted under a note's name must not hold the import waiting.
  Descriptor file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ELOOP) return std::unexpected(reason::kSymlink);
    if (errno == ENOENT) return std::unexpected(reason::kAttachmentMissing);
    return std::unexpected(reason::kUnreadable);
  }
  struct stat st{};
  // These tests are made on the open file, so they hold for the very file that is read below.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(reason::kUnreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(reason::kNotRegular);
  if (st.st_nlink > 1) return std::unexpected(reason::kHardLink);
  // Comes before the reserve, so that an oversized file does not cause a large allocation.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(reason::kTooLarge);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    auto n = platform::read_some(file.get(), buf, sizeof buf);
    if (!n) return std::unexpected(reason::kUnreadable);
    if (*n == 0) break;
    bytes.append(buf, *n);
    // Tested again because the file may grow while it is read; at most one buffer is held beyond
    // the limit.
    if (bytes.size() > max_bytes) return std::unexpected(reason::kTooLarge);
  }
  return bytes;
}

// Returns 0 or an errno value.
int create_file_in(int dir, const std::string& name, std::string_view bytes) {
  // O_EXCL makes an existing name fail with EEXIST, so a file already there is never overwritten.
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::error_code failed = platform::write_all(fd, bytes);
  // Some file systems report a failed write only at close; an earlier error is kept, being the
  // first cause.
  if (::close(fd) != 0 && !failed) failed = {errno, std::generic_category()};
  if (failed) {
    // The file is ours (created just now): a half-written copy is not left behind.
    ::unlinkat(dir, name.c_str(), 0);
    return failed.value();
  }
  return 0;
}

// Flushes the whole file system that holds the folder, so one call covers all the files written
// there. Returns 0 or an errno value.
int sync_below(const ChosenFolder& folder) { return ::syncfs(folder.fd()) == 0 ? 0 : errno; }

}  // namespace vx::nuvra
