/*
 * Wraps POSIX file calls for reading whole files, replacing them and creating their folders, with
 * failures returned as values. A replacement is written in full to an interim file, synced and
 * closed, and only then renamed over the target, so a reader sees either the old content or the
 * new. Descriptors are closed on the error paths too.
 */
#include "auth/io/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs_util.hpp"

namespace vx {
namespace fs = std::filesystem;

std::string os_message_errno(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Only these two categories carry errno values that strerror can explain; another category's
// number would yield an unrelated message, so its own text is used.
std::string os_message(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_message_errno(ec.value());
  }
  return ec.message();
}

// With "bak", "a.tar.gz" becomes "a.tar.bak", while "notes" and ".env" become "notes.bak" and
// ".env.bak".
fs::path with_extension(const fs::path& path, std::string_view ext) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  std::string out_name;
  if (dot == std::string::npos || dot == 0) {
    out_name = name + "." + std::string(ext);
  } else {
    out_name = name.substr(0, dot + 1) + std::string(ext);
  }
  return path.parent_path() / out_name;
}

Expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  struct stat st{};
  // The size is just a hint that saves reallocations. If fstat fails or reports 0, the read still
  // runs to the end of the file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  auto ec = platform::read_to_end(fd, out);
  ::close(fd);
  if (ec) return std::unexpected(ec);
  return out;
}

namespace {

Expected<void, std::string> write_all_and_sync(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  // O_TRUNC discards what an earlier failed attempt may have left under this name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_message_errno(errno));
  if (auto ec = platform::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size))) {
    ::close(fd);
    return std::unexpected(os_message_errno(ec.value()));
  }
  // The data must reach the disk before the caller renames the file; otherwise a power loss could
  // leave the target's name on incomplete content.
  if (::fsync(fd) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(os_message_errno(err));
  }
  // Some file systems report a delayed write error only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(os_message_errno(errno));
  return {};
}

}  // namespace

Expected<void, std::string> write_file_replacing(const fs::path& target, const fs::path& interim,
                                                 std::span<const std::uint8_t> bytes) {
  if (auto w = write_all_and_sync(interim, bytes.data(), bytes.size()); !w) return w;
  // The swap is atomic only within one file system; across two, rename fails, so `interim` belongs
  // beside `target`.
  if (::rename(interim.c_str(), target.c_str()) != 0) return std::unexpected(os_message_errno(errno));
  // Makes the rename itself durable. A folder that cannot be opened or flushed (some network file
  // systems) does not undo a rename that has already happened, so this is best effort.
  auto parent = target.parent_path();
  (void)platform::fsync_path(parent.empty() ? fs::path(".") : parent);
  return {};
}

Expected<void, std::string> write_file_replacing(const fs::path& target, const fs::path& interim,
                                                 std::string_view text) {
  return write_file_replacing(
      target, interim, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Expected<void, std::string> create_parent_dirs(const fs::path& path) {
  auto parent = path.parent_path();
  // A bare file name has no parent part and lives in the current folder, so there is nothing to
  // create.
  if (parent.empty()) return {};
  // Folders we create are the user's alone, like the data folder they sit in.
  if (auto ec = platform::create_private_dirs(parent)) return std::unexpected(os_message(ec));
  return {};
}

// stat follows symbolic links, so a dangling link counts as absent. A false result means "absent"
// only while `ec` is clear: a folder that may not be searched gives false with EACCES in `ec`.
bool path_exists(const fs::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) return false;
  ec = std::error_code(err, std::generic_category());
  return false;
}

}  // namespace vx
