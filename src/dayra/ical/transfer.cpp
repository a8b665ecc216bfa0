#include "dayra/ical/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "app/app.hpp"
#include "dayra/ical/export.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/operations/listing.hpp"
#include "db/errors.hpp"
#include "ipc/clock.hpp"
#include "platform/fs_util.hpp"

namespace vx::dayra {

namespace fs = std::filesystem;

namespace {

bool starts_with_path(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// The application's own folders and the protected system and key locations.
Result<void> check_location(const fs::path& canonical, const StorageState& storage) {
  bool refused = app::is_protected_location(canonical);
  for (const fs::path* folder : {&storage.app_data_dir, &storage.data_dir, &storage.default_data_dir}) {
    if (!folder->empty() && starts_with_path(canonical, canonical_or_same(*folder))) refused = true;
  }
  if (refused) return std::unexpected(StoreError::invalid_input(std::string(app::kProtectedLocationMessage)));
  return {};
}

// The byte offset of the first invalid UTF-8 sequence, or none.
std::optional<std::size_t> invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return i;
    if (i + n > s.size()) return i;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return i;
    }
    i += n;
  }
  return std::nullopt;
}

}  // namespace

Result<IcalImportReport> import_ical_file(TenantScopedConn& conn, const std::string& path, const StorageState& storage) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (!ec) VX_CHECK(check_location(canonical, storage));
  const fs::path source = ec ? fs::path(path) : canonical;

  // Non-blocking open: a FIFO or a device named here must not hold a worker waiting for a writer.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(StoreError::internal(fmt::format("read {}: {}", path, std::strerror(errno))));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(StoreError::internal(
        fmt::format("read {}: {}", path, why == EISDIR ? std::strerror(why) : "not a regular file")));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxImportBytes) {
    ::close(fd);
    return std::unexpected(StoreError::invalid_input("file too large (max 64 MiB)"));
  }
  std::string bytes;
  const std::error_code read_error = platform::read_to_end(fd, bytes);
  ::close(fd);
  if (read_error) return std::unexpected(StoreError::internal(fmt::format("read {}: {}", path, read_error.message())));
  if (bytes.size() > kMaxImportBytes) return std::unexpected(StoreError::invalid_input("file too large (max 64 MiB)"));
  if (auto bad = invalid_utf8(bytes)) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("non-UTF8 input: invalid utf-8 sequence at byte {}", *bad)));
  }

  VX_TRY(ImportOutcome outcome, import_ical(conn, bytes));
  IcalImportReport report;
  report.count_imported = outcome.created.size();
  report.count_conflicts = outcome.conflicts.size();
  report.count_errors = outcome.errors.size();
  report.conflicts = std::move(outcome.conflicts);
  report.errors = std::move(outcome.errors);
  return report;
}

Result<IcalExportReport> export_ical_file(TenantScopedConn& conn, const std::optional<EventRange>& range,
                                          const std::string& path, const StorageState& storage) {
  const fs::path target(path);
  std::error_code ec;
  const fs::path parent = fs::canonical(target.has_parent_path() ? target.parent_path() : fs::path("."), ec);
  fs::path checked = ec ? target : parent / target.filename();
  // An existing link is judged by what it points at.
  if (!ec && fs::is_symlink(fs::symlink_status(checked, ec))) checked = canonical_or_same(checked);
  VX_CHECK(check_location(checked, storage));

  VX_TRY(std::vector<Event> events, list_events_raw(conn, range));
  VX_TRY(ExportText file, build_ical_export(events, now_epoch_ms()));

  const fs::path pending = fs::path(path + ".tmp");
  if (std::error_code w = platform::write_file_durably(target, pending, file.text, 0644)) {
    std::error_code ignore;
    fs::remove(pending, ignore);
    return std::unexpected(StoreError::internal(fmt::format("write {}: {}", path, w.message())));
  }
  return IcalExportReport{file.events, file.text.size(), path};
}

}  // namespace vx::dayra
