#include "filra/transfer.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/write_scope.hpp"
#include "filra/fileops.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"
#include "filra/store/moves.hpp"
#include "filra/transfer_seams.hpp"
#include "filra/tree.hpp"
#include "ipc/state_registry.hpp"
#include "platform/fd.hpp"

namespace vx::filra {
namespace {

using Clock = std::chrono::steady_clock;
using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

constexpr std::size_t kChunk = 1 << 20;
constexpr int kMaxNumber = 1000;

std::unexpected<FilraError> errno_failure(int err) {
  return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
}
std::unexpected<FilraError> io_failure(std::string what) { return fail(Kind::IoError, std::move(what)); }

// The failure a cancel ends the copy with; never reaches the caller as an error.
constexpr std::string_view kCancelled = "cancelled";
bool is_cancel(const FilraError& e) { return e.kind == Kind::Internal && e.message == kCancelled; }

bool holds(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string hidden_name(std::string_view what) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".valtrix-{}-{:016x}", what, rng());
}

struct Source {
  std::string path;
  Anchored at;
  EntryStat st;
  bool folder = false;
};

Result<Source> open_source(const std::string& arg, const ProtectedPlaces& places) {
  if (arg.empty()) return fail(Kind::InvalidInput, "empty source");
  VX_TRY(std::string path, checked_path(arg));
  VX_CHECK(check_listed_names(path));
  if (path == "/") return fail(Kind::PathNotAllowed, "path not allowed: /");
  VX_TRY(Anchored at, anchor_item(path, places));
  Source s{std::move(path), std::move(at), {}, false};
  if (stat_entry(s.at.parent.get(), s.at.name.c_str(), &s.st) != 0) {
    if (errno == ENOENT) return fail(Kind::PathNotFound, s.path);
    return errno_failure(errno);
  }
  if (!S_ISDIR(s.st.mode) && !S_ISREG(s.st.mode) && !S_ISLNK(s.st.mode)) {
    return fail(Kind::PathNotAllowed, "unsupported item type: " + s.path);
  }
  if (S_ISREG(s.st.mode) && is_owned_file(places, s.st.id))
    return fail(Kind::PathNotAllowed, "path not allowed: " + s.path);
  s.folder = S_ISDIR(s.st.mode);
  return s;
}

struct Destination {
  UniqueFd fd;
  std::string real;
  EntryStat st;
};

// Whether the application's own folders may be written into is judged on the opened folder by the
// transfer itself (check_open_not_owned).
Result<Destination> open_destination(const std::string& arg) {
  if (arg.empty()) return fail(Kind::InvalidInput, "empty destination");
  VX_TRY(std::string path, checked_path(arg));
  VX_CHECK(check_listed_names(path));
  // The folder the user names, a link to it followed: what is judged is the folder opened.
  Destination d;
  d.fd.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!d.fd) {
    const int err = errno;
    if (err == ENOENT) return fail(Kind::PathNotFound, path);
    if (err == ENOTDIR) return fail(Kind::PathNotAllowed, "not a directory: " + path);
    return errno_failure(err);
  }
  auto real = real_path_of_fd(d.fd.get());
  if (!real) return io_failure(fmt::format("cannot tell where {} lies", path));
  d.real = std::move(*real);
  if (stat_entry(d.fd.get(), "", &d.st) != 0) return errno_failure(errno);
  return d;
}

UniqueFd dup_fd(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The folder open as `dir` lies inside the folder `id` (or is it).
bool lies_in(int dir, const FileId& id) {
  bool inside = false;
  platform::walk_up(dir, [&](const FileId& f) {
    inside = f == id;
    return inside;
  });
  return inside;
}

// ---- the walk of a tree --------------------------------------------------------------------

// What a copy must know of a tree before it starts: its size for the progress, and that nothing
// in it may not be copied (another file system, one of the application's folders, too deep).
struct Survey {
  std::uint64_t bytes = 0;
  std::int64_t items = 0;
  std::vector<std::string> special;  // devices, FIFOs and sockets, by their path
};

class Tree {
 public:
  // `into` is the destination folder: met inside the tree (another name of one of its folders, a
  // bind mount of it), it would be copied into itself.
  Tree(const ProtectedPlaces& places, const EntryStat& top, std::string shown, const FileId& into)
      : places_(places), top_(top), shown_(std::move(shown)), into_(into) {}

  // Judges an entry met inside the tree.
  Result<void> judge(const EntryStat& st, const std::string& rel) const {
    if (S_ISDIR(st.mode) && st.id == into_) return inside_itself();
    if (S_ISDIR(st.mode) && is_other_mount(st, top_)) {
      return io_failure(fmt::format("{}: another file system is mounted inside it", path_of(rel)));
    }
    if (holds(places_.owned_ids, st.id) || holds(places_.above_ids, st.id) ||
        (S_ISREG(st.mode) && is_owned_file(places_, st.id))) {
      return fail(Kind::PathNotAllowed, "path not allowed: " + path_of(rel));
    }
    return {};
  }
  std::unexpected<FilraError> inside_itself() const {
    return fail(Kind::InvalidInput, "cannot put a folder inside itself: " + shown_);
  }
  std::string path_of(const std::string& rel) const { return rel.empty() ? shown_ : shown_ + "/" + rel; }

  Result<void> survey(int dir, const std::string& rel, int depth, Survey& out) const {
    if (depth > kMaxCopyDepth) return io_failure(fmt::format("{}: folders nested too deep", path_of(rel)));
    auto names = platform::entry_names(dir);
    if (!names) return errno_failure(names.error());
    for (const auto& n : *names) {
      EntryStat st;
      if (stat_entry(dir, n.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return errno_failure(errno);
      }
      const std::string sub = rel.empty() ? n : rel + "/" + n;
      VX_CHECK(judge(st, sub));
      ++out.items;
      if (S_ISDIR(st.mode)) {
        UniqueFd child(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return errno_failure(errno);
        VX_CHECK(survey(child.get(), sub, depth + 1, out));
      } else if (S_ISREG(st.mode)) {
        struct stat fs{};
        if (::fstatat(dir, n.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0)
          out.bytes += static_cast<std::uint64_t>(fs.st_size);
      } else if (!S_ISLNK(st.mode)) {
        out.special.push_back(path_of(sub));
      }
    }
    return {};
  }

 private:
  const ProtectedPlaces& places_;
  EntryStat top_;
  std::string shown_;
  FileId into_;
};

// ---- the copy -------------------------------------------------------------------------------

struct Copied {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  Digest digest{};
};

class Copier {
 public:
  Copier(const Tree& tree, TransferControl& control, TransferProgress& progress, bool check)
      : tree_(tree), control_(control), progress_(progress), check_(check) {}

  // Copies the entry `name` of `src_dir` (as `st` describes it) to `dst_name` in `dst_dir`, which
  // must not exist. `rel` names it inside the tree ("" for the top).
  Result<void> copy(int src_dir, const std::string& name, const EntryStat& st, int dst_dir, const std::string& dst_name,
                    const std::string& rel, int depth) {
    VX_CHECK(step());
    test_pause();
    if (!S_ISLNK(st.mode) && !S_ISREG(st.mode) && !S_ISDIR(st.mode)) {
      skipped_.push_back(tree_.path_of(rel));
      return {};
    }
    if (S_ISLNK(st.mode)) VX_CHECK(copy_link(src_dir, name, dst_dir, dst_name, rel));
    else if (S_ISREG(st.mode)) VX_CHECK(copy_file(src_dir, name, st, dst_dir, dst_name, rel));
    else VX_CHECK(copy_folder(src_dir, name, st, dst_dir, dst_name, rel, depth));
    sources_[rel] = st.id;
    return {};
  }

  // The entry that the copy made at the top (its hidden name), once there is one.
  const std::optional<FileId>& made() const { return made_; }

  // Whether the entry at `rel` of the source, as `st` describes it now, is what was copied: the
  // same entry, and for a file the same size and time as when it was read. Only these go at the
  // end of a move; anything added or changed since stays.
  bool was_copied(const std::string& rel, const struct stat& st) const {
    auto it = sources_.find(rel);
    if (it == sources_.end() || it->second != FileId{st.st_dev, st.st_ino}) return false;
    if (!S_ISREG(st.st_mode)) return true;
    auto c = copied_.find(rel);
    return c != copied_.end() && static_cast<std::uint64_t>(st.st_size) == c->second.size &&
           st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec == c->second.mtime_ns;
  }

  // The copy at `dst_name` of `dst_dir` against the source, entry by entry: the same kinds, names,
  // link texts and sizes, and every file's bytes as they were read from the source.
  Result<void> check(int src_dir, const std::string& name, int dst_dir, const std::string& dst_name,
                     const std::string& rel) {
    auto differs = [&](std::string_view what) {
      return io_failure(fmt::format("the copy of {} differs from it ({})", tree_.path_of(rel), what));
    };
    struct stat s{}, d{};
    if (::fstatat(src_dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return errno_failure(errno);
    if (::fstatat(dst_dir, dst_name.c_str(), &d, AT_SYMLINK_NOFOLLOW) != 0) return differs("missing");
    if ((s.st_mode & S_IFMT) != (d.st_mode & S_IFMT)) return differs("kind");
    if (S_ISLNK(s.st_mode)) {
      if (link_text(src_dir, name) != link_text(dst_dir, dst_name)) return differs("link");
      return {};
    }
    if (S_ISREG(s.st_mode)) {
      auto it = copied_.find(rel);
      if (it == copied_.end()) return differs("not copied");
      if (static_cast<std::uint64_t>(s.st_size) != it->second.size ||
          static_cast<std::uint64_t>(d.st_size) != it->second.size) {
        return differs("size");
      }
      if (s.st_mtim.tv_sec * 1'000'000'000LL + s.st_mtim.tv_nsec != it->second.mtime_ns) {
        return io_failure(fmt::format("{} changed during the move", tree_.path_of(rel)));
      }
      UniqueFd in(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!in) return errno_failure(errno);
      VX_TRY(Digest got, digest_of(in.get()));
      if (got != it->second.digest) return differs("content");
      return {};
    }
    if (!S_ISDIR(s.st_mode)) return {};
    UniqueFd sd(::openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd dd(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sd || !dd) return errno_failure(errno);
    auto sn = platform::entry_names(sd.get());
    auto dn = platform::entry_names(dd.get());
    if (!sn || !dn) return errno_failure(sn ? dn.error() : sn.error());
    std::sort(sn->begin(), sn->end());
    std::sort(dn->begin(), dn->end());
    if (*sn != *dn) return differs("entries");
    for (const auto& n : *sn) VX_CHECK(check(sd.get(), n, dd.get(), n, rel.empty() ? n : rel + "/" + n));
    return {};
  }

  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  Result<void> step() {
    if (control_.cancel) return fail(Kind::Internal, std::string(kCancelled));
    const auto now = Clock::now();
    if (control_.progress && now - last_ >= std::chrono::milliseconds(100)) {
      last_ = now;
      control_.progress(progress_);
    }
    return {};
  }

  // Test builds: a walk through the window sees a copy under way, each entry taking this long.
  static void test_pause() {
#ifdef VALTRIX_TEST_SEAMS
    static const int ms = [] {
      const char* v = std::getenv("VALTRIX_TEST_TRANSFER_PAUSE_MS");
      return v ? std::clamp(std::atoi(v), 0, 1000) : 0;
    }();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
  }

  static void keep_owner(int fd, const struct stat& st) {
    // As the owner may: only root gives a file to someone else; a failure leaves it ours.
    if (::geteuid() == 0) (void)::fchown(fd, st.st_uid, st.st_gid);
  }

  Result<void> copy_folder(int src_dir, const std::string& name, const EntryStat& st, int dst_dir,
                           const std::string& dst_name, const std::string& rel, int depth) {
    if (depth > kMaxCopyDepth) return io_failure(fmt::format("{}: folders nested too deep", tree_.path_of(rel)));
    UniqueFd src(::openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!src) return errno_failure(errno);
    EntryStat opened;
    if (stat_entry(src.get(), "", &opened) != 0) return errno_failure(errno);
    if (opened.id != st.id) return io_failure(fmt::format("{} changed during the copy", tree_.path_of(rel)));
    if (::mkdirat(dst_dir, dst_name.c_str(), 0700) != 0) return errno_failure(errno);
    UniqueFd dst(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dst) return errno_failure(errno);
    if (rel.empty()) made_ = platform::file_id_at(dst.get(), "");
    auto names = platform::entry_names(src.get());
    if (!names) return errno_failure(names.error());
    for (const auto& n : *names) {
      EntryStat cst;
      if (stat_entry(src.get(), n.c_str(), &cst) != 0) {
        if (errno == ENOENT) continue;
        return errno_failure(errno);
      }
      const std::string sub = rel.empty() ? n : rel + "/" + n;
      // The copy under way is never copied into itself, however the walk reached it.
      if (made_ && cst.id == *made_) return tree_.inside_itself();
      VX_CHECK(tree_.judge(cst, sub));
      VX_CHECK(copy(src.get(), n, cst, dst.get(), n, sub, depth + 1));
    }
    // The folder's own mode and times last: adding its entries changed its times.
    struct stat sst{};
    if (::fstat(src.get(), &sst) != 0) return errno_failure(errno);
    keep_owner(dst.get(), sst);
    if (::fchmod(dst.get(), sst.st_mode & 07777) != 0) return errno_failure(errno);
    const timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(dst.get(), times) != 0) return errno_failure(errno);
    ++progress_.items_done;
    return {};
  }

  static std::string link_text(int dir, const std::string& name) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  Result<void> copy_link(int src_dir, const std::string& name, int dst_dir, const std::string& dst_name,
                         const std::string& rel) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(src_dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return errno_failure(errno);
    if (static_cast<std::size_t>(n) >= buf.size()) return errno_failure(ENAMETOOLONG);
    buf.resize(static_cast<std::size_t>(n));
    if (::symlinkat(buf.c_str(), dst_dir, dst_name.c_str()) != 0) return errno_failure(errno);
    if (rel.empty()) made_ = platform::file_id_at(dst_dir, dst_name.c_str());
    struct stat st{};
    if (::fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (::geteuid() == 0) (void)::fchownat(dst_dir, dst_name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      (void)::utimensat(dst_dir, dst_name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    ++progress_.items_done;
    return {};
  }

  Result<void> copy_file(int src_dir, const std::string& name, const EntryStat& st, int dst_dir,
                         const std::string& dst_name, const std::string& rel) {
    UniqueFd in(::openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) return errno_failure(errno);
    struct stat sst{};
    if (::fstat(in.get(), &sst) != 0) return errno_failure(errno);
    if (!S_ISREG(sst.st_mode) || sst.st_ino != st.id.ino || sst.st_dev != st.id.dev) {
      return io_failure(fmt::format("{} changed during the copy", tree_.path_of(rel)));
    }
    UniqueFd out(::openat(dst_dir, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return errno_failure(errno);
    if (rel.empty()) made_ = platform::file_id_at(out.get(), "");
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES);
    VX_TRY(std::uint64_t size, copy_bytes(in.get(), out.get(), check_ ? &hash : nullptr));
    if (check_ && ::fdatasync(out.get()) != 0) return errno_failure(errno);
    keep_owner(out.get(), sst);
    if (::fchmod(out.get(), sst.st_mode & 07777) != 0) return errno_failure(errno);
    const timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(out.get(), times) != 0) return errno_failure(errno);
    if (check_) {
      Copied c;
      c.size = size;
      c.mtime_ns = sst.st_mtim.tv_sec * 1'000'000'000LL + sst.st_mtim.tv_nsec;
      crypto_generichash_final(&hash, c.digest.data(), c.digest.size());
      copied_.emplace(rel, c);
    }
    if (::close(out.release()) != 0) return errno_failure(errno);
    ++progress_.items_done;
    return {};
  }

  // The bytes of `in` from its start to its end into `out`: by the kernel where it can and no
  // check is wanted, else read and written here (and hashed).
  Result<std::uint64_t> copy_bytes(int in, int out, crypto_generichash_state* hash) {
    std::uint64_t total = 0;
    if (!hash) {
      for (;;) {
        VX_CHECK(step());
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 8 * kChunk, 0);
        if (n > 0) {
          total += static_cast<std::uint64_t>(n);
          progress_.bytes_done += static_cast<std::uint64_t>(n);
          continue;
        }
        if (n == 0) return total;
        if (errno == EINTR) continue;
        if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        return errno_failure(errno);
      }
    }
    std::vector<unsigned char> buf(kChunk);
    for (;;) {
      VX_CHECK(step());
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_failure(errno);
      }
      if (n == 0) return total;
      if (hash) crypto_generichash_update(hash, buf.data(), static_cast<unsigned long long>(n));
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno_failure(errno);
        }
        off += w;
      }
      total += static_cast<std::uint64_t>(n);
      progress_.bytes_done += static_cast<std::uint64_t>(n);
    }
  }

  Result<Digest> digest_of(int fd) {
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES);
    std::vector<unsigned char> buf(kChunk);
    for (;;) {
      VX_CHECK(step());
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_failure(errno);
      }
      if (n == 0) break;
      crypto_generichash_update(&hash, buf.data(), static_cast<unsigned long long>(n));
    }
    Digest d{};
    crypto_generichash_final(&hash, d.data(), d.size());
    return d;
  }

  const Tree& tree_;
  TransferControl& control_;
  TransferProgress& progress_;
  bool check_;
  Clock::time_point last_ = Clock::now() - std::chrono::seconds(1);
  std::unordered_map<std::string, Copied> copied_;
  std::unordered_map<std::string, FileId> sources_;  // every source entry copied, by its path in the tree
  std::optional<FileId> made_;
  std::vector<std::string> skipped_;
};

// Removes what a failed or cancelled copy left under its own hidden name, only while it is still
// what the copy made there.
void remove_staging(int dir, const std::string& name, const std::optional<FileId>& made, const std::string& shown) {
  if (!made) return;  // nothing was made
  if (auto r = remove_checked(dir, name, *made, shown); !r) {
    spdlog::warn("filra: copie inachevée {} laissée : {}", shown, r.error().message);
  }
}

// What goes in place: the entry `name` of `dir`, which must still be `id` (the source checked, or
// the copy made), named `shown` in messages.
struct Placed {
  int dir;
  const std::string& name;
  FileId id;
  const std::string& shown;
};

// Puts `what` in place under `final_name` of `dst_dir`, never over another entry (`shown` names
// the place). It is taken aside first (Aside), so what goes is the entry checked, whatever is
// swapped in under its name meanwhile. With `in_the_way`, the entry checked under the final name
// is taken aside too, only while it is still that entry, put back if the new one cannot take its
// place, and removed once it has. Anything else found under either name is left as it is, and
// nothing goes. `cross_device` is set when the two folders lie on different file systems (nothing
// was changed).
Result<void> place(const Placed& what, int dst_dir, const std::string& final_name,
                   const std::optional<FileId>& in_the_way, const std::string& shown, bool* cross_device = nullptr) {
  std::optional<Aside> old;
  if (in_the_way) {
    VX_TRY(Aside taken, Aside::take(dst_dir, final_name, *in_the_way, shown));
    if (taken.taken() == Aside::Taken::Replaced) {
      return io_failure(fmt::format("{} changed since it was checked: it was left in place", shown));
    }
    old.emplace(std::move(taken));
  }
  auto put_back_old = [&]() -> Result<void> { return old ? old->put_back() : Result<void>{}; };
  VX_TRY(Aside moving, Aside::take(what.dir, what.name, what.id, what.shown));
  if (moving.taken() != Aside::Taken::Yes) {
    VX_CHECK(put_back_old());
    return io_failure(fmt::format("{} changed since it was checked: it was left in place", what.shown));
  }
  if (const int err = moving.move_out(dst_dir, final_name); err != 0) {
    VX_CHECK(moving.put_back());
    VX_CHECK(put_back_old());
    if (cross_device) *cross_device = err == EXDEV;
    if (err == EEXIST || err == ENOTEMPTY) return fail(Kind::AlreadyExists, shown);
    return errno_failure(err);
  }
  if (old) {
    if (auto removed = old->remove(); !removed) {
      spdlog::warn("filra: {} (remplacé) : {}", shown, removed.error().message);
    }
  }
  return {};
}

const ConflictAnswer* answer_for(const TransferRequest& r, const std::string& arg, const std::string& path) {
  for (const auto& a : r.answers) {
    if (a.source == arg || a.source == path) return &a;
  }
  return nullptr;
}

#ifdef VALTRIX_TEST_SEAMS
std::function<void()>& before_move_check() {
  static std::function<void()> f;
  return f;
}
#endif

// An entry of the item's name already in the destination, settled by the answer given for it: a
// copy next to it under the next free number (`name` and `target` changed), a replacement
// (`in_the_way` set to what goes, once it may go), or a skip recorded in `out` (false).
Result<bool> settle_name(const TransferRequest& request, const std::string& arg, const Source& src, Destination& dest,
                         const ProtectedPlaces& places, const EntryStat& there, std::string& name, std::string& target,
                         std::optional<FileId>& in_the_way, TransferOutcome& out) {
  const ConflictAnswer* a = answer_for(request, arg, src.path);
  if (there.id == src.st.id) {
    // The item itself: a copy next to it keeps both, anything else leaves it where it is.
    if (!(a && a->choice == ConflictChoice::KeepBoth && !request.move)) {
      out.report.skipped.push_back({src.path, "same_place"});
      return false;
    }
  } else if (!a) {
    out.report.skipped.push_back({src.path, "conflict"});
    return false;
  }
  if (a->choice == ConflictChoice::Skip) {
    out.report.skipped.push_back({src.path, "skipped"});
    return false;
  }
  if (a->choice == ConflictChoice::Replace) {
    in_the_way = there.id;
    // What goes must be allowed to go: nothing protected, no other file system inside.
    VX_CHECK(anchor_in(dup_fd(dest.fd.get()), name, target, places));
    if (S_ISDIR(there.mode)) {
      VX_TRY(bool mounted, holds_a_mount(dest.fd.get(), name, places));
      if (mounted) return io_failure(fmt::format("{}: another file system is mounted inside it", target));
    }
  } else {
    bool found = false;
    for (int n = 2; n <= kMaxNumber && !found; ++n) {
      const std::string candidate = numbered_name(src.at.name, n, src.folder);
      EntryStat other;
      if (stat_entry(dest.fd.get(), candidate.c_str(), &other) != 0 && errno == ENOENT) {
        name = candidate;
        found = true;
      }
    }
    if (!found) return fail(Kind::AlreadyExists, target);
    target = join_child(dest.real, name);
  }
  return true;
}

// What a copy of the item will carry, for the progress: a folder's files and bytes, read through
// `tree` (a move refuses a device, FIFO or socket in it), or a file's size.
Result<Survey> survey_source(const TransferRequest& request, const Source& src, Tree& tree) {
  Survey survey;
  if (src.folder) {
    UniqueFd top(::openat(src.at.parent.get(), src.at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) return errno_failure(errno);
    VX_CHECK(tree.survey(top.get(), "", 1, survey));
    if (request.move && !survey.special.empty()) {
      return io_failure(fmt::format("not moving {}: {} is a device, FIFO or socket", src.path, survey.special.front()));
    }
  } else if (S_ISREG(src.st.mode)) {
    struct stat st{};
    if (::fstatat(src.at.parent.get(), src.at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      survey.bytes = static_cast<std::uint64_t>(st.st_size);
    }
  }
  return survey;
}

// One source item into the destination. Adds to `out`; a failure is returned.
Result<void> transfer_one(const TransferRequest& request, const std::string& arg, Destination& dest,
                          const ProtectedPlaces& places, TransferControl& control, TransferProgress& progress,
                          TransferOutcome& out) {
  VX_TRY(Source src, open_source(arg, places));
  progress.current = src.path;
  if (src.folder && lies_in(dest.fd.get(), src.st.id)) {
    return fail(Kind::InvalidInput, "cannot put a folder inside itself: " + src.path);
  }
  std::string name = src.at.name;
  std::string target = join_child(dest.real, name);
  std::optional<FileId> in_the_way;  // the item a "replace" removes, as it was checked
  EntryStat there;
  if (stat_entry(dest.fd.get(), name.c_str(), &there) == 0) {
    VX_TRY(const bool go_on, settle_name(request, arg, src, dest, places, there, name, target, in_the_way, out));
    if (!go_on) return {};
  }
  // The new name is judged where it will be: nothing protected, nothing below the application's
  // folders.
  VX_CHECK(anchor_in(dup_fd(dest.fd.get()), name, target, places));
  // Everything about the item is checked: its work begins, and is shown at once.
  if (control.progress) control.progress(progress);

  if (request.move) {
    if (src.folder) {
      VX_TRY(bool mounted, holds_a_mount(src.at.parent.get(), src.at.name, places));
      if (mounted) return io_failure(fmt::format("not moving {}: another file system is mounted inside it", src.path));
    }
    // Within one file system: a rename, atomic, of the item checked (place takes it aside first).
    bool cross_device = false;
    auto renamed = place({src.at.parent.get(), src.at.name, src.st.id, src.path}, dest.fd.get(), name, in_the_way,
                         target, &cross_device);
    if (renamed) {
      progress.items_done += 1;
      out.items.push_back({src.path, target, src.folder, true, in_the_way.has_value()});
      out.report.done.push_back({src.path, target});
      return {};
    }
    if (!cross_device) return std::unexpected(renamed.error());
  }

  // A copy, under a hidden name of its own until it is whole.
  Tree tree(places, src.st, src.path, dest.st.id);
  VX_TRY(const Survey survey, survey_source(request, src, tree));
  progress.bytes_total += survey.bytes;
  progress.items_total += survey.items;
  const std::string staging = hidden_name("copie");
  Copier copier(tree, control, progress, request.move);
  auto copied = copier.copy(src.at.parent.get(), src.at.name, src.st, dest.fd.get(), staging, "", 1);
#ifdef VALTRIX_TEST_SEAMS
  if (copied && request.move && before_move_check()) before_move_check()();
#endif
  if (copied && request.move) copied = copier.check(src.at.parent.get(), src.at.name, dest.fd.get(), staging, "");
  if (copied && !copier.made()) {
    copied = io_failure(fmt::format("{}: the copy cannot be told from another entry", target));
  }
  if (copied) copied = place({dest.fd.get(), staging, *copier.made(), target}, dest.fd.get(), name, in_the_way, target);
  if (!copied) {
    remove_staging(dest.fd.get(), staging, copier.made(), target);
    if (is_cancel(copied.error())) {
      out.report.cancelled = true;
      return {};
    }
    return std::unexpected(copied.error());
  }
  for (const auto& s : copier.skipped()) out.report.skipped.push_back({s, "special_file"});
  out.items.push_back({src.path, target, src.folder, request.move, in_the_way.has_value()});
  out.report.done.push_back({src.path, target});
  if (!request.move) return {};

  // The copy is whole and right: the source goes, as far as it is still what was copied. Taken
  // aside by its identity first (something swapped in under its name is left alone), then only
  // the entries copied, unchanged since, are removed; anything added or changed meanwhile stays.
  const RemoveFilter copied_only = [&copier](const std::string& rel, const struct stat& st) {
    return copier.was_copied(rel, st);
  };
  VX_TRY(bool gone, remove_checked(src.at.parent.get(), src.at.name, src.st.id, src.path, &copied_only));
  if (!gone) {
    return io_failure(
        fmt::format("{} changed during the move: it was copied, and what changed since was left in place", src.path));
  }
  return {};
}

}  // namespace

#ifdef VALTRIX_TEST_SEAMS
void set_before_move_check_for_tests(std::function<void()> f) { before_move_check() = std::move(f); }
#endif

std::shared_ptr<TransferControl> TransferJobs::start(const std::string& id) {
  auto control = std::make_shared<TransferControl>();
  if (id.empty()) return control;
  std::lock_guard lock(mu_);
  running_[id] = control;
  return control;
}

void TransferJobs::end(const std::string& id) {
  std::lock_guard lock(mu_);
  running_.erase(id);
}

bool TransferJobs::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = running_.find(id);
  if (it == running_.end()) return false;
  it->second->cancel = true;
  return true;
}

VX_STATES(filra_transfers) { start.states.manage(std::make_shared<TransferJobs>()); }

std::string numbered_name(const std::string& name, int n, bool folder) {
  const auto dot = name.rfind('.');
  if (folder || dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<std::vector<TransferConflict>> transfer_conflicts(const std::vector<std::string>& sources,
                                                         const std::string& destination,
                                                         const ProtectedPlaces& places) {
  VX_TRY(Destination dest, open_destination(destination));
  std::vector<TransferConflict> out;
  for (const auto& arg : sources) {
    VX_TRY(Source src, open_source(arg, places));
    EntryStat there;
    if (stat_entry(dest.fd.get(), src.at.name.c_str(), &there) != 0) continue;
    out.push_back({src.path, join_child(dest.real, src.at.name), src.folder ? EntryKind::Folder : EntryKind::File,
                   S_ISDIR(there.mode) ? EntryKind::Folder : EntryKind::File});
  }
  return out;
}

TransferOutcome transfer_on_disk(const TransferRequest& request, const ProtectedPlaces& places,
                                 TransferControl& control) {
  TransferOutcome out;
  auto dest = open_destination(request.destination);
  if (!dest) {
    out.error = dest.error();
    return out;
  }
  if (auto allowed = check_open_not_owned(dest->fd.get(), dest->real, places); !allowed) {
    out.error = allowed.error();
    return out;
  }
  out.destination = dest->real;
  TransferProgress progress;
  for (const auto& arg : request.sources) {
    if (control.cancel) {
      out.report.cancelled = true;
      break;
    }
    auto r = transfer_one(request, arg, *dest, places, control, progress, out);
    if (!r) {
      out.error = r.error();
      break;
    }
    if (out.report.cancelled) break;
  }
  if (control.progress) control.progress(progress);
  return out;
}

Result<void> record_transfer(TenantScopedConn& conn, const TransferOutcome& outcome,
                             std::span<const std::string> mount_points) {
  if (outcome.items.empty()) return {};
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  for (const auto& it : outcome.items) {
    // Rows left at the new path (the item replaced, or an earlier one) would collide.
    VX_CHECK(delete_index_rows(conn, it.target, true));
    VX_CHECK(delete_index_rows(conn, it.target, false));
    const std::string root = disk_root_of(it.target, mount_points);
    VX_TRY(Id disk, upsert_disk(conn, root));
    std::optional<Id> parent;
    const std::string folder = parent_part(it.target).empty() ? std::string("/") : parent_part(it.target);
    if (folder_key(folder) != folder_key(root)) {
      VX_TRY(Id pid, upsert_folder(conn, disk, folder, std::nullopt));
      parent = std::move(pid);
    }
    if (!it.moved) VX_CHECK(copy_index_rows(conn, it.source, it.target, it.folder, disk, parent));
    else if (it.folder) VX_CHECK(move_folder_rows(conn, it.source, it.target, disk, parent));
    else VX_CHECK(move_file_row(conn, it.source, it.target, disk));
  }
  return from_app<FilraError>(scope.commit());
}

}  // namespace vx::filra
