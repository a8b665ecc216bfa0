/*
 * Decides which folder holds the application's data, and supplies the file routines for copying,
 * removing and comparing such folders. Reading takes the pointer's bytes through a JSON parse and
 * a version check to a resolved folder; a failure on the way is logged and ends in the default
 * folder. Writing is stricter: it returns errors to the caller and leaves an unreadable pointer in
 * place. The other routines work on the paths they are given and keep no state between calls.
 */
#include "app/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "app/logging.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

using platform::path_text;

// ---- pointer file --------------------------------------------------------------------------

Expected<StorageConfigFile, AppError> parse_storage_config(std::string_view text) {
  // Checks shape and types only: the version's value is left to read_storage_config, and the
  // folder's to resolve_data_dir. When both members are missing, the error names `version`, which
  // is looked up first.
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(app_error_from_json(parsed.error().message));
  const Json& j = *parsed;
  if (!j.is_object()) {
    return std::unexpected(app_error_from_json(invalid_type(j, "struct StorageConfigFile")));
  }
  auto v = j.find("version");
  if (v == j.end()) return std::unexpected(app_error_from_json("missing field `version`"));
  auto d = j.find("data_dir");
  if (d == j.end()) return std::unexpected(app_error_from_json("missing field `data_dir`"));
  VX_TRY_AS(auto version, Decoder<std::uint32_t>::decode(*v), app_error_from_json);
  VX_TRY_AS(auto dir, Decoder<std::string>::decode(*d), app_error_from_json);
  return StorageConfigFile{version, std::move(dir)};
}

std::string serialize_storage_config(const StorageConfigFile& cfg) { return write_json_pretty(encode_json(cfg)); }

namespace {

// Reads a whole regular file; FIFOs and devices are refused rather than waited on.
Expected<std::string, std::error_code> read_regular_file(const fs::path& p) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could
  // refuse it. The flag changes nothing for a regular file.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st{};
  // The type is taken from the open descriptor, not the path, so the file checked is the file read
  // even if the path is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(std::error_code(e, std::generic_category()));
  }
  std::string out;
  auto ec = platform::read_to_end(fd, out);
  ::close(fd);
  if (ec) return std::unexpected(ec);
  return out;
}

Expected<StorageConfigFile, AppError> read_storage_config(const fs::path& pointer) {
  auto bytes = read_regular_file(pointer);
  if (!bytes) return std::unexpected(app_error_from_io(platform::error_text(bytes.error())));
  auto cfg = parse_storage_config(*bytes);
  if (!cfg) return cfg;
  // A pointer of another version is an error even when its folder is readable: version 2 against
  // an expected 1 makes resolve_data_dir use the default folder.
  if (cfg->version != kPointerVersion) {
    return std::unexpected(AppError::internal(
        fmt::format("storage.json version {} non supportée (attendu {})", cfg->version, kPointerVersion)));
  }
  return cfg;
}

}  // namespace

ResolvedDataDir resolve_data_dir(const fs::path& app_data_dir, const fs::path& default_data_dir) {
  auto log = logger(kTargetStorage);
  fs::path pointer = app_data_dir / kPointerFileName;
  auto fallback = [&](const AppError& e) {
    log->warn("Échec lecture storage.json ({}). Fallback sur app_data_dir : {}", path_text(pointer), e.display());
    return ResolvedDataDir{default_data_dir, false};
  };
  std::error_code probe_error;
  switch (platform::probe(pointer, &probe_error)) {
    case platform::Presence::Absent: return {default_data_dir, false};
    case platform::Presence::Unknown:
      // It is there but cannot be reached: not the same as no pointer, so say so.
      return fallback(app_error_from_io(platform::error_text(probe_error)));
    case platform::Presence::Present: break;
  }
  auto cfg = read_storage_config(pointer);
  if (!cfg) return fallback(cfg.error());
  fs::path dir(cfg->data_dir);
  // A relative folder would depend on the process's working directory, so it is refused like an
  // empty one. Whether the folder exists is not checked here: a missing custom folder is still
  // returned, with is_custom true.
  if (!dir.empty() && dir.is_absolute()) {
    log->info("data_dir custom : {}", path_text(dir));
    return {dir, true};
  }
  log->warn("storage.json contient un data_dir invalide ({}). Fallback sur app_data_dir.", cfg->data_dir);
  return {default_data_dir, false};
}

Expected<void, AppError> write_storage_config(const fs::path& app_data_dir, const fs::path& data_dir) {
  // Tested before anything is created or written, since resolve_data_dir would ignore a relative
  // folder at the next read.
  if (!data_dir.is_absolute()) {
    return std::unexpected(
        AppError::invalid_input(fmt::format("data_dir doit être un chemin absolu : {}", path_text(data_dir))));
  }
  if (auto ec = platform::create_private_dirs(app_data_dir))
    return std::unexpected(app_error_from_io(platform::error_text(ec)));
  fs::path pointer = app_data_dir / kPointerFileName;
  std::error_code probe_error;
  auto presence = platform::probe(pointer, &probe_error);
  if (presence == platform::Presence::Unknown) {
    return std::unexpected(
        AppError::internal(fmt::format("storage.json existe mais ne peut pas être lu ({}) ; il n'est pas remplacé",
                                       platform::error_text(probe_error))));
  }
  if (presence == platform::Presence::Present) {
    // Only the reading is tested, not the content: a readable pointer with broken JSON or another
    // version is replaced, while one that gives a read error stays.
    if (auto current = read_regular_file(pointer); !current) {
      return std::unexpected(
          AppError::internal(fmt::format("storage.json existe mais ne peut pas être lu ({}) ; il n'est pas remplacé",
                                         platform::error_text(current.error()))));
    }
  }
  auto bytes = serialize_storage_config({kPointerVersion, path_text(data_dir)});
  // The temporary file sits beside the pointer because a rename is atomic only within one file
  // system.
  fs::path pending = app_data_dir / (std::string(kPointerFileName) + ".tmp");
  if (auto ec = platform::write_file_durably(pointer, pending, bytes, 0600)) {
    return std::unexpected(app_error_from_io(platform::error_text(ec)));
  }
  return {};
}

// ---- removal -------------------------------------------------------------------------------

std::error_code remove_item(const fs::path& path, bool is_folder) {
  std::error_code ec;
  // A missing folder counts as removed, since remove_all reports no error for it; a missing file
  // gives ENOENT, which remove_with_retry treats as a failed attempt.
  if (is_folder) {
    fs::remove_all(path, ec);
  } else if (::unlink(path.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
  }
  return ec;
}

void remove_with_retry(const fs::path& path, bool is_folder) { remove_with_retry(path, is_folder, remove_item); }

void remove_with_retry(const fs::path& path, bool is_folder, const RemoveFn& remove) {
  constexpr int kAttempts = 5;
  constexpr int kPauseMs = 100;
  auto log = logger(kTargetStorage);
  // Five attempts have four pauses between them, so a stubborn item holds the thread for at least
  // 400 ms. Nothing is returned: a caller that must know whether the item is gone has to look for
  // itself.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto ec = remove(path, is_folder);
    if (!ec) return;
    if (attempt < kAttempts) {
      log->debug("remove {} tentative {}/{} : {} — retry dans {}ms", path_text(path), attempt, kAttempts,
                 platform::error_text(ec), kPauseMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    } else {
      log->warn("Échec suppression ancien {} après {} tentatives (résidu) : {}", path_text(path), kAttempts,
                platform::error_text(ec));
    }
  }
}

// ---- paths ---------------------------------------------------------------------------------

fs::path comparable_path(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (!ec) return c;
  fs::path q = p;
  // "dir/" names dir: drop the empty last element so parent and name are the real ones.
  while (q.has_relative_path() && q.filename().empty()) q = q.parent_path();
  auto parent = q.parent_path();
  if (!parent.empty()) {
    // Serves a folder yet to be created: if "/mnt/link" leads to "/srv" and "new" does not exist,
    // "/mnt/link/new/" becomes "/srv/new". Only one missing level is handled; with a missing
    // parent the path comes back unresolved.
    auto cp = fs::canonical(parent, ec);
    if (!ec) {
      auto name = q.filename();
      if (name.empty() || name == "..") return cp;
      if (name == ".") return cp;
      return cp / name;
    }
  }
  return p;
}

namespace {
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    // Dropping these parts makes "/data/", "/data/." and "/data" equal. ".." is kept and links are
    // not followed, so callers should compare canonical paths.
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}
}  // namespace

bool path_equal(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool path_starts_with(const fs::path& p, const fs::path& base) {
  auto pc = components(p);
  auto bc = components(base);
  // std::equal reads as many parts from `pc` as `bc` holds, so a longer base must be turned away
  // first or it would read past the end.
  if (bc.size() > pc.size()) return false;
  return std::equal(bc.begin(), bc.end(), pc.begin());
}

// ---- copies --------------------------------------------------------------------------------

std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target) {
  if (auto ec = platform::create_private_dirs(target)) return ec;
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return ec;
  for (; it != end; it.increment(ec)) {
    if (ec) return ec;
    const auto& entry = it->path();
    auto dest = target / entry.filename();
    std::error_code sec;
    // A link to a folder is therefore copied as a real folder with its content.
    bool is_dir = fs::is_directory(entry, sec);  // links followed
    if (is_dir) {
      if (auto e = copy_dir_recursive(entry, dest)) return e;
    } else if (auto e = platform::copy_file_durably(entry, dest)) {
      return e;
    }
  }
  // A failed increment turns the iterator into the end one, so the loop stops before its own test;
  // without this check a partial copy would pass for a complete one.
  if (ec) return ec;
  return platform::fsync_path(target);
}

}  // namespace vx::app
