#include "dayra/ical/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "dayra/ical/export.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/store/listing.hpp"
#include "db/errors.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_util.hpp"
#include "platform/grant.hpp"
#include "platform/path_mistakes.hpp"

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
  bool refused = platform::is_protected_location(canonical);
  for (const fs::path* folder : {&storage.app_data_dir, &storage.data_dir, &storage.default_data_dir}) {
    if (!folder->empty() && starts_with_path(canonical, canonical_or_same(*folder))) refused = true;
  }
  if (refused) return std::unexpected(StoreError::invalid_input(std::string(platform::kProtectedLocationMessage)));
  return {};
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The byte offset of the first invalid UTF-8 sequence, or none.
std::optional<std::size_t> invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else return i;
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

// A mistake in the path the user gave, in their words; any other failure stays the program's.
StoreError path_error(const std::string& path, std::optional<platform::PathMistake> mistake, std::string_view what,
                      std::string_view system_text) {
  if (!mistake) return StoreError::internal(fmt::format("{} {}: {}", what, path, system_text));
  return mistake->not_found ? StoreError::not_found(std::move(mistake->message))
                            : StoreError::invalid_input(std::move(mistake->message));
}

}  // namespace

Result<IcalImportReport> import_ical_file(TenantScopedConn& conn, const std::string& path,
                                          const StorageState& storage) {
  // The file is opened once and the location check reads where that descriptor really is: a
  // folder of the path swapped for a link after a check by name would otherwise be read through.
  // Non-blocking open: a FIFO or a device named here must not hold a worker waiting for a writer.
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) {
    const int why = errno;
    // A file that cannot be opened is still judged by its name: a protected one is refused as such.
    VX_CHECK(check_location(canonical_or_same(fs::path(path)), storage));
    const std::error_code io(why, std::generic_category());
    return std::unexpected(
        path_error(path, platform::path_mistake(path, io, platform::PathUse::Read), "read", std::strerror(why)));
  }
  // Judged where the opened file really lies, by the identity of the folder that holds it and of
  // each folder above: another name of the application's folders (a second mount of the data
  // folder) reads nothing.
  if (auto allowed = platform::check_open_file(file.fd, storage); !allowed) {
    switch (allowed.error().refusal) {
      case platform::Refusal::OwnFolder:
      case platform::Refusal::ProtectedLocation:
        return std::unexpected(StoreError::invalid_input(std::string(platform::kProtectedLocationMessage)));
      case platform::Refusal::NotAFile: break;  // answered below
      case platform::Refusal::InvalidName:
      case platform::Refusal::NotFound:
      case platform::Refusal::Io:
        return std::unexpected(path_error(path, platform::path_mistake(path, allowed.error(), platform::PathUse::Read),
                                          "read", allowed.error().io.message()));
    }
  }
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) {
    const int why = errno;
    return std::unexpected(StoreError::internal(fmt::format("read {}: {}", path, std::strerror(why))));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        path_error(path,
                   platform::path_mistake(path, platform::ChosenPathError{platform::Refusal::NotAFile, {}},
                                          platform::PathUse::Read),
                   "read", ""));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxImportBytes) {
    return std::unexpected(StoreError::invalid_input("file too large (max 64 MiB)"));
  }
  std::string bytes;
  const std::error_code read_error = platform::read_to_end(file.fd, bytes);
  if (read_error) return std::unexpected(StoreError::internal(fmt::format("read {}: {}", path, read_error.message())));
  if (bytes.size() > kMaxImportBytes) return std::unexpected(StoreError::invalid_input("file too large (max 64 MiB)"));
  // A byte-order mark, then the folds, go before the text is decoded: producers fold by octets,
  // inside a character as well, so only what is still invalid once rejoined is refused (at its
  // offset in the file).
  const std::size_t mark = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  bytes.erase(0, mark);
  const ical::Unfolded unfolded(std::move(bytes));
  if (auto bad = invalid_utf8(unfolded.text())) {
    return std::unexpected(StoreError::invalid_input(
        fmt::format("non-UTF8 input: invalid utf-8 sequence at byte {}", mark + unfolded.original_offset(*bad))));
  }

  VX_TRY(ImportOutcome outcome, import_unfolded(conn, unfolded.text()));
  IcalImportReport report;
  report.count_imported = outcome.created;
  report.count_conflicts = outcome.conflicts.size();
  report.count_errors = outcome.errors.size();
  report.conflicts = std::move(outcome.conflicts);
  report.errors = std::move(outcome.errors);
  report.count_updated = outcome.updated;
  report.count_tasks_imported = outcome.tasks_created;
  report.count_tasks_updated = outcome.tasks_updated;
  return report;
}

Result<IcalExportReport> export_ical_file(TenantScopedConn& conn, const std::optional<EventRange>& range,
                                          const std::string& path, const StorageState& storage, bool include_tasks) {
  auto write_error = [&](std::error_code ec) {
    return std::unexpected(
        path_error(path, platform::path_mistake(path, ec, platform::PathUse::Write), "write", ec.message()));
  };
  // The folder is opened once and judged where it really lies, by identity; the file is written
  // relative to it.
  auto target = platform::open_write_target(path, storage);
  if (!target) {
    switch (target.error().refusal) {
      case platform::Refusal::OwnFolder:
      case platform::Refusal::ProtectedLocation:
        return std::unexpected(StoreError::invalid_input(std::string(platform::kProtectedLocationMessage)));
      case platform::Refusal::InvalidName:
      case platform::Refusal::NotAFile:
      case platform::Refusal::NotFound:
      case platform::Refusal::Io:
        return std::unexpected(path_error(path, platform::path_mistake(path, target.error(), platform::PathUse::Write),
                                          "write", target.error().io.message()));
    }
  }
  VX_TRY(std::vector<Event> events, list_events_raw(conn, range));
  std::vector<plan_action::TodoForExport> todos;
  if (include_tasks) {
    auto listed = plan_action::todos_for_export(conn);
    if (!listed) return std::unexpected(StoreError::internal("tasks: " + listed.error().message));
    todos = std::move(*listed);
  }
  VX_TRY(ExportText file, build_ical_export(events, now_epoch_ms(), todos));
  if (std::error_code w = platform::replace_file_at(target->folder.get(), target->name, file.text, 0644)) {
    return write_error(w);
  }
  return IcalExportReport{file.events, file.text.size(), path};
}

}  // namespace vx::dayra
