#include "auth/backup/backup_format.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/backup/backup_key.hpp"
#include "auth/crypto/aead.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/record_fields.hpp"
#include "base/blake3.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/maintenance.hpp"
#include "db/random.hpp"
#include "db/uuid.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_util.hpp"
#include "platform/own_folders.hpp"
#include "platform/path_mistakes.hpp"

#ifndef VALTRIX_VERSION
#define VALTRIX_VERSION "0.0.0"
#endif

namespace vx {
namespace fs = std::filesystem;

namespace {
using detail::file_field;
constexpr auto kPayloadFields =
    std::make_tuple(file_field("algorithm", &PayloadMeta::algorithm), file_field("nonce", &PayloadMeta::nonce),
                    file_field("size", &PayloadMeta::size));
constexpr auto kHeaderFields = std::make_tuple(
    file_field("format_version", &BackupHeader::format_version), file_field("created_at", &BackupHeader::created_at),
    file_field("app_version", &BackupHeader::app_version), file_field("tenant_id", &BackupHeader::tenant_id),
    file_field("argon2_params", &BackupHeader::argon2_params),
    file_field("key_envelopes", &BackupHeader::key_envelopes), file_field("payload", &BackupHeader::payload));

AppError io_internal(int err) { return AppError::internal(os_message_errno(err)); }

// A mistake in the path the user gave, in their words; any other failure stays the system's text.
AppError path_error(std::optional<platform::PathMistake> mistake, AppError otherwise) {
  if (!mistake) return otherwise;
  return mistake->not_found ? AppError::not_found(std::move(mistake->message))
                            : AppError::invalid_input(std::move(mistake->message));
}
AppError read_error(const fs::path& path, int err) {
  return path_error(
      platform::path_mistake(path.string(), std::error_code(err, std::generic_category()), platform::PathUse::Read),
      io_internal(err));
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

VX_FILE_RECORD_FROM_TABLE(PayloadMeta, kPayloadFields)
VX_FILE_RECORD_FROM_TABLE(BackupHeader, kHeaderFields)

std::string_view backup_app_version() { return VALTRIX_VERSION; }

std::string backup_associated_data(std::string_view tenant_hex, std::span<const std::uint8_t> header_bytes) {
  std::string hash = blake3::to_hex(blake3::hash(header_bytes));
  std::string ad;
  ad.reserve(kBackupAdTenantLabel.size() + tenant_hex.size() + kBackupAdHeaderLabel.size() + hash.size());
  ad.append(kBackupAdTenantLabel).append(tenant_hex).append(kBackupAdHeaderLabel).append(hash);
  return ad;
}

Expected<std::vector<std::uint8_t>, AppError> read_capped(const fs::path& path, std::uint64_t max) {
  // Opened first, then looked at: what is judged is what is read. Non-blocking, so that a pipe
  // named here never holds the worker waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(read_error(path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_internal(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(read_error(path, S_ISDIR(st.st_mode) ? EISDIR : ENXIO));
  }
  auto len = static_cast<std::uint64_t>(st.st_size);
  if (len > max) {
    ::close(fd);
    return std::unexpected(AppError::invalid_input(fmt::format(
        "Base trop volumineuse pour le backup v1 ({} bytes, max {}) — le découpage arrivera avec la tranche 2", len,
        max)));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(len));
  std::uint8_t buf[1 << 16];
  for (;;) {
    auto n = platform::read_some(fd, buf, sizeof buf);
    if (!n) {
      ::close(fd);
      return std::unexpected(io_internal(n.error().value()));
    }
    if (*n == 0) break;
    if (out.size() + *n > max) {  // the file grew while being read
      ::close(fd);
      return std::unexpected(AppError::invalid_input(fmt::format(
          "Base trop volumineuse pour le backup v1 ({} bytes, max {}) — le découpage arrivera avec la tranche 2",
          out.size() + *n, max)));
    }
    out.insert(out.end(), buf, buf + *n);
  }
  ::close(fd);
  return out;
}

Expected<ParsedBackup, AppError> parse_backup(std::span<const std::uint8_t> file) {
  if (file.size() < 12) return std::unexpected(AppError::invalid_input("fichier de backup tronqué"));
  if (std::string_view(reinterpret_cast<const char*>(file.data()), 8) != kBackupMagic) {
    return std::unexpected(AppError::invalid_input("Ce fichier n'est pas une sauvegarde VALTRIX (.valtrix-backup)"));
  }
  std::uint32_t h = load_le32(file.data() + 8);
  if (h == 0 || h > kBackupHeaderMax) return std::unexpected(AppError::invalid_input("header de backup invalide"));
  if (file.size() < 12 + static_cast<std::size_t>(h) + kAeadTagLen) {
    return std::unexpected(AppError::invalid_input("fichier de backup tronqué"));
  }
  auto header_bytes = file.subspan(12, h);
  auto json = parse_json(std::string_view(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size()));
  if (!json) return std::unexpected(AppError::invalid_input("header de backup illisible: " + json.error().message));
  auto header = Decoder<BackupHeader>::decode(*json);
  if (!header) return std::unexpected(AppError::invalid_input("header de backup illisible: " + header.error()));
  if (header->format_version != 1) {
    return std::unexpected(AppError::invalid_input(
        fmt::format("Version de backup {} non supportée par cette version d'VALTRIX", header->format_version)));
  }
  return ParsedBackup{std::move(*header), header_bytes, 12 + static_cast<std::size_t>(h)};
}

Expected<SecretVector, AppError> open_backup_payload(const ParsedBackup& parsed, std::span<const std::uint8_t> file,
                                                     const Key32& db_key) {
  auto nonce = decode_hex(parsed.header.payload.nonce);
  if (!nonce) return std::unexpected(AppError::invalid_input("nonce de backup invalide: " + nonce.error().description));
  if (nonce->size() != kAeadNonceLen) return std::unexpected(AppError::invalid_input("nonce de backup invalide"));
  std::string ad = backup_associated_data(parsed.header.tenant_id, parsed.header_bytes);
  Key32 key = derive_backup_key(db_key);
  auto plain = aead_open(key.span(), std::span<const std::uint8_t, kAeadNonceLen>(nonce->data(), kAeadNonceLen),
                         file.subspan(parsed.payload_offset),
                         std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size()));
  if (!plain) {
    return std::unexpected(AppError::invalid_input("Sauvegarde corrompue ou altérée (échec d'authentification)"));
  }
  return std::move(*plain);
}

Expected<void, AppError> copy_database(const DbPool& pool, const fs::path& copy_path) {
  VX_TRY(auto conn, pool.get());
  return db::vacuum_into(*conn, copy_path.string());
}

namespace {

constexpr int kStillTries = 3;

std::string too_large(std::uint64_t len) {
  return fmt::format(
      "Base trop volumineuse pour le backup v1 ({} bytes, max {}) — le découpage arrivera avec la tranche 2", len,
      kBackupPayloadMax);
}

// Where the payload comes from: the database file itself, held still by a connection that holds
// the write lock after a checkpoint has emptied the log (the file is then the whole database, in
// its encrypted pages, and no commit can change it until the lock goes); or, when the log will not
// empty (a reader keeps an old snapshot), a VACUUM INTO copy. Either way an open descriptor and
// its size; everything is released on destruction.
class PayloadSource {
 public:
  static Expected<PayloadSource, AppError> open(const DbPool& pool, const fs::path& db_path, const fs::path& interim) {
    PayloadSource src;
    VX_TRY(auto got, pool.get());
    std::optional<PooledConnection> conn(std::move(got));
    const fs::path wal = db_path.string() + "-wal";
    for (int i = 0; i < kStillTries; ++i) {
      VX_CHECK(db::checkpoint_truncate(**conn));
      VX_CHECK(db::hold_write_lock(**conn));
      struct stat st{};
      bool log_empty = ::stat(wal.c_str(), &st) != 0 ? errno == ENOENT : st.st_size == 0;
      if (log_empty) {
        src.fd_ = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (src.fd_ < 0) {
          int e = errno;
          (void)db::release_write_lock(**conn);  // the open's failure is the one to report
          return std::unexpected(io_internal(e));
        }
        src.lock_.emplace(std::move(*conn));
        return std::move(src).measured();
      }
      // Lets the writers finish the log; a ROLLBACK that fails shows as the next BEGIN's error.
      (void)db::release_write_lock(**conn);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    conn.reset();
    // VACUUM INTO does not write over an existing file: clear a leftover from a failed run.
    if (::unlink(interim.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_internal(errno));
    VX_CHECK(copy_database(pool, interim));
    src.interim_ = interim;
    src.fd_ = ::open(interim.c_str(), O_RDONLY | O_CLOEXEC);
    if (src.fd_ < 0) return std::unexpected(io_internal(errno));
    return std::move(src).measured();
  }

  PayloadSource(PayloadSource&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), size_(o.size_), lock_(std::move(o.lock_)), interim_(std::move(o.interim_)) {
    o.lock_.reset();
    o.interim_.clear();
  }
  PayloadSource& operator=(PayloadSource&&) = delete;
  ~PayloadSource() { release(); }

  std::uint64_t size() const { return size_; }

  // Reads the whole payload into `out` (exactly size() bytes), then lets the database go.
  Expected<void, AppError> read_into(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      auto n = platform::read_some(fd_, out.data() + done, out.size() - done);
      if (!n) return std::unexpected(io_internal(n.error().value()));
      if (*n == 0) return std::unexpected(AppError::internal("copie de la base incomplète"));
      done += *n;
    }
    std::uint8_t extra = 0;
    auto more = platform::read_some(fd_, &extra, 1);
    if (more && *more != 0) return std::unexpected(AppError::invalid_input(too_large(out.size() + 1)));
    release();
    return {};
  }

 private:
  PayloadSource() = default;

  Expected<PayloadSource, AppError> measured() && {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return std::unexpected(io_internal(errno));
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > kBackupPayloadMax) return std::unexpected(AppError::invalid_input(too_large(size_)));
    return std::move(*this);
  }

  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (lock_) {
      // The transaction only kept writers out while the file was read: nothing to undo, and one
      // left open is rolled back by the pool when the connection goes back to it.
      (void)db::release_write_lock(**lock_);
      lock_.reset();
    }
    if (!interim_.empty()) {
      (void)::unlink(interim_.c_str());  // cleanup of a failed write; the failure is already reported
      interim_.clear();
    }
  }

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::optional<PooledConnection> lock_;
  fs::path interim_;
};

}  // namespace

namespace {

// The folder that will hold the backup, made when missing and judged by the shared rule of
// platform/chosen_files.hpp: the session's own data and key folders count among the
// application's folders whatever the stored paths say.
Expected<platform::WriteTarget, AppError> open_backup_target(const AuthState& state, const std::string& dest_text,
                                                             const StorageState& storage) {
  using platform::Refusal;
  platform::hold_own_folder(state.db_path().parent_path());
  platform::hold_own_folder(state.auth_dir());
  auto target = platform::open_write_target(dest_text, storage, {.create_parents = true});
  if (target) return std::move(*target);
  switch (target.error().refusal) {
    case Refusal::OwnFolder: return std::unexpected(AppError::invalid_input(std::string(kBackupInsideAppFolders)));
    case Refusal::ProtectedLocation:
      return std::unexpected(AppError::invalid_input(std::string(kBackupInProtectedLocation)));
    case Refusal::NotAFile:
    case Refusal::InvalidName:
    case Refusal::NotFound:
    case Refusal::Io: break;
  }
  return std::unexpected(path_error(platform::path_mistake(dest_text, target.error(), platform::PathUse::Write),
                                    AppError::internal(os_message(target.error().io))));
}

}  // namespace

Expected<BackupOutcome, AppError> create_backup(const AuthState& state, const std::string& dest_text,
                                                const StorageState& storage) {
  fs::path dest(dest_text);
  if (dest_text.empty() || !dest.is_absolute()) {
    return std::unexpected(AppError::invalid_input("Chemin de destination invalide (absolu requis)"));
  }
  // Without a session nothing is judged or made on disk.
  VX_CHECK_AS(state.pool(), app_error_from_auth_error);
  VX_TRY(auto target, open_backup_target(state, dest_text, storage));
  return create_backup_in(state, std::move(target), dest_text);
}

Expected<BackupOutcome, AppError> create_backup_in(const AuthState& state, platform::WriteTarget target,
                                                   const std::string& dest_text) {
  VX_TRY_AS(auto pool, state.pool(), app_error_from_auth_error);
  VX_TRY_AS(auto tenant, state.tenant_id(), app_error_from_auth_error);
  const std::string tenant_text = tenant_hex(tenant);

  // The database copy, when one is needed, is made in that same folder, under a name of its own
  // reached through the folder's descriptor.
  std::array<std::uint8_t, 8> random{};
  fill_random(random);
  const fs::path interim =
      fs::path(fmt::format("/proc/self/fd/{}", target.folder.get())) / ("." + hex_lower(random) + ".db.tmp");
  VX_TRY(auto source, PayloadSource::open(pool, state.db_path(), interim));
  const std::uint64_t payload_size = source.size();

  VX_TRY_AS(auto params, read_argon2_params(state.auth_dir() / kArgon2ParamsFile), app_error_from_auth_error);
  VX_TRY_AS(auto envelopes, read_key_envelopes(state.auth_dir() / kKeyEnvelopesFile), app_error_from_auth_error);

  std::array<std::uint8_t, kAeadNonceLen> nonce{};
  fill_random(nonce);
  BackupHeader header;
  header.format_version = 1;
  header.created_at = now_epoch_ms();
  header.app_version = std::string(backup_app_version());
  header.tenant_id = tenant_text;
  header.argon2_params = std::move(params);
  header.key_envelopes = std::move(envelopes);
  header.payload = PayloadMeta{"XChaCha20-Poly1305", hex_lower(nonce), payload_size};
  std::string header_text = write_json(Encoder<BackupHeader>::encode(header));
  if (header_text.size() > kBackupHeaderMax) return std::unexpected(AppError::internal("header de backup trop grand"));
  std::span<const std::uint8_t> header_bytes(reinterpret_cast<const std::uint8_t*>(header_text.data()),
                                             header_text.size());
  std::string ad = backup_associated_data(tenant_text, header_bytes);
  VX_TRY_AS(auto key, state.backup_key(), app_error_from_auth_error);

  // The database is read straight into its place in the file image and sealed there: no interim
  // copy, and no zero-filling of a buffer about to be overwritten.
  const std::size_t h = header_text.size();
  const std::size_t total = 12 + h + static_cast<std::size_t>(payload_size) + kAeadTagLen;
  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[total]);
  std::span<std::uint8_t> out(image.get(), total);
  std::copy(kBackupMagic.begin(), kBackupMagic.end(), out.begin());
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  std::copy(header_bytes.begin(), header_bytes.end(), out.begin() + 12);
  std::span<std::uint8_t> payload = out.subspan(12 + h, static_cast<std::size_t>(payload_size));
  VX_CHECK(source.read_into(payload));
  auto sealed = aead_seal(key.span(), std::span<const std::uint8_t, kAeadNonceLen>(nonce), payload,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size()),
                          out.subspan(12 + h));
  key.wipe();
  if (!sealed) return std::unexpected(AppError::crypto("backup encrypt: " + sealed.error()));

  if (auto ec =
          platform::replace_file_at(target.folder.get(), target.name,
                                    std::string_view(reinterpret_cast<const char*>(out.data()), out.size()), 0600)) {
    return std::unexpected(path_error(platform::path_mistake(dest_text, ec, platform::PathUse::Write),
                                      AppError::internal(os_message(ec))));
  }
  spdlog::info("Backup créé : {} ({} bytes, payload {} bytes)", dest_text, out.size(), payload_size);
  return BackupOutcome{dest_text, out.size(), header.created_at};
}

}  // namespace vx
