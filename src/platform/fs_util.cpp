#include "platform/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text.hpp"

namespace vx::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

std::error_code write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Expected<std::size_t, std::error_code> read_some(int fd, void* buf, std::size_t n) {
  while (true) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code read_to_end(int fd, std::string& out) {
  char buf[65536];
  while (true) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) return {};
    out.append(buf, *n);
  }
}

std::error_code create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  fs::path acc;
  for (const auto& part : dir) {
    if (part.empty()) continue;
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return last_error();
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code fsync_path(const fs::path& p) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) return last_error();
  if (::fsync(f.fd) != 0 && errno != EINVAL) return last_error();  // EINVAL: special files
  return {};
}

std::error_code write_file_durably(const fs::path& target, const fs::path& pending, std::string_view bytes,
                                   mode_t mode) {
  {
    Fd f(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (f.fd < 0) return last_error();
    ::fchmod(f.fd, mode);
    if (auto ec = write_all(f.fd, bytes)) return ec;
    if (::fsync(f.fd) != 0) return last_error();
    if (::close(f.release()) != 0) return last_error();
  }
  if (::rename(pending.c_str(), target.c_str()) != 0) return last_error();
  auto parent = target.parent_path();
  return fsync_path(parent.empty() ? fs::path(".") : parent);
}

namespace {

// The copy of `from` in `from_dir` to `to` in `to_dir`, `to` opened with `to_flags` (and the
// source with `from_flags`).
std::error_code copy_regular(int from_dir, const char* from, int from_flags, int to_dir, const char* to, int to_flags) {
  // O_NONBLOCK so that a FIFO never blocks the open; the type is checked before any read.
  Fd src(::openat(from_dir, from, O_RDONLY | O_CLOEXEC | O_NONBLOCK | from_flags));
  if (src.fd < 0) return last_error();
  struct stat st{};
  if (::fstat(src.fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  int flags = ::fcntl(src.fd, F_GETFL);
  if (flags >= 0) ::fcntl(src.fd, F_SETFL, flags & ~O_NONBLOCK);

  mode_t mode = st.st_mode & 07777;
  Fd dst(::openat(to_dir, to, O_WRONLY | O_CREAT | O_CLOEXEC | to_flags, mode));
  if (dst.fd < 0) return last_error();
  ::fchmod(dst.fd, mode);

  auto copy = [&]() -> std::error_code {
    std::vector<char> buf(1 << 20);
    while (true) {
      auto r = read_some(src.fd, buf.data(), buf.size());
      if (!r) return r.error();
      if (*r == 0) break;
      if (auto ec = write_all(dst.fd, std::string_view(buf.data(), *r))) return ec;
    }
    if (::fsync(dst.fd) != 0) return last_error();
    if (::close(dst.release()) != 0) return last_error();
    return {};
  };
  std::error_code ec = copy();
  // A file made here exclusively is ours to take back when it could not be filled.
  if (ec && (to_flags & O_EXCL)) ::unlinkat(to_dir, to, 0);
  return ec;
}

}  // namespace

std::error_code copy_file_durably(const fs::path& from, const fs::path& to) {
  return copy_regular(AT_FDCWD, from.c_str(), 0, AT_FDCWD, to.c_str(), O_TRUNC);
}

std::error_code copy_file_into(int from_dir, const char* from, int to_dir, const char* to) {
  return copy_regular(from_dir, from, O_NOFOLLOW, to_dir, to, O_EXCL | O_NOFOLLOW);
}

Presence probe(const fs::path& p, std::error_code* err) {
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0) return Presence::Present;
  int e = errno;
  if (e == ENOTDIR) return Presence::Absent;  // a parent is not a folder: nothing can be there
  if (e == ENOENT) {
    // A dangling link is an entry we cannot follow, not an absence.
    struct stat lst{};
    if (::lstat(p.c_str(), &lst) != 0) return Presence::Absent;
  }
  if (err) *err = std::error_code(e, std::generic_category());
  return Presence::Unknown;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) return std::string(bytes);
  // Every byte that starts no well-formed sequence becomes U+FFFD, and so does a NUL byte: the text
  // GLib's g_utf8_make_valid gives (names already shown or logged keep their form), made here
  // because a sandboxed child cannot open GLib.
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = bytes[i] == '\0' ? 0 : utf8_sequence_at(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace vx::platform
