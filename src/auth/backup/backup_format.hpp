#pragma once
// The backup file (format 1): a complete, encrypted copy of the database together with the two
// key-file records needed to unlock it.
//
//   offset 0   8 bytes   "VLXBKP01"
//   offset 8   4 bytes   H, the header length, little-endian, 1..1048576
//   offset 12  H bytes   the header: compact JSON BackupHeader
//   12 + H     rest      XChaCha20-Poly1305 ciphertext of the database copy, then its 16-byte tag
//
// The payload key is derived from the database key; the associated data binds the payload to the
// tenant and to the exact header bytes, so any change to the header fails decryption.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_state.hpp"
#include "auth/crypto/secret.hpp"
#include "auth/keys/key_files.hpp"
#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "platform/chosen_files.hpp"
#include "platform/storage_state.hpp"

namespace vx {

inline constexpr std::string_view kBackupMagic = "VLXBKP01";
inline constexpr std::size_t kBackupHeaderMax = 1'048'576;
inline constexpr std::uint64_t kBackupPayloadMax = 536'870'912;                      // 512 MiB database copy
inline constexpr std::uint64_t kBackupFileMax = kBackupPayloadMax + kBackupHeaderMax + 64;  // 537,919,552
// Fixed parts of the payload's associated data (25 and 33 bytes). Frozen.
inline constexpr std::string_view kBackupAdTenantLabel = "valtrix-backup-v1/tenant=";
inline constexpr std::string_view kBackupAdHeaderLabel = "/valtrix-backup-v1/header-blake3=";

struct PayloadMeta {
  std::string algorithm;
  std::string nonce;  // hex
  std::uint64_t size = 0;
  bool operator==(const PayloadMeta&) const = default;
};

struct BackupHeader {
  std::uint32_t format_version = 1;
  std::int64_t created_at = 0;
  std::string app_version;
  std::string tenant_id;  // 32 lower-case hex when written; taken as stored when read
  Argon2Params argon2_params;
  KeyEnvelopesFile key_envelopes;
  PayloadMeta payload;
  bool operator==(const BackupHeader&) const = default;
};

struct BackupOutcome {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;
};

struct ParsedBackup {
  BackupHeader header;
  std::span<const std::uint8_t> header_bytes;  // borrowed from the file's bytes
  std::size_t payload_offset = 0;
};

// The version the backup header records.
std::string_view backup_app_version();

inline constexpr std::string_view kBackupInsideAppFolders =
    "Une sauvegarde ne peut pas être écrite dans un dossier de VALTRIX (données ou application) : "
    "choisissez un autre emplacement";
inline constexpr std::string_view kBackupInProtectedLocation =
    "Une sauvegarde ne peut pas être écrite dans un dossier du système ou de clés : choisissez un autre emplacement";

// Writes a backup of the open session's database to `dest` (absolute). Its folder (made when
// missing) is opened once and judged by the shared rule for chosen files: InvalidInput
// kBackupInsideAppFolders in one of the application's folders (the session's data and key
// folders included), kBackupInProtectedLocation in a system or key location. When the database
// must be copied first (VACUUM INTO), the copy is made in that folder under a random name and
// removed once read; the file is written under a random name there, flushed, and renamed over
// dest.
Expected<BackupOutcome, AppError> create_backup(const AuthState& state, const std::string& dest,
                                                const StorageState& storage = {});
// The same into a folder already opened and judged; `dest` names the file for the answer and the log.
Expected<BackupOutcome, AppError> create_backup_in(const AuthState& state, platform::WriteTarget target,
                                                   const std::string& dest);

// The whole file, refusing one longer than `max` bytes.
Expected<std::vector<std::uint8_t>, AppError> read_capped(const std::filesystem::path& path, std::uint64_t max);

// Checks and parses a backup held in memory; does not decrypt.
Expected<ParsedBackup, AppError> parse_backup(std::span<const std::uint8_t> file);

// Decrypts the payload with the backup key of `db_key`.
Expected<SecretVector, AppError> open_backup_payload(const ParsedBackup& parsed, std::span<const std::uint8_t> file,
                                                     const Key32& db_key);

std::string backup_associated_data(std::string_view tenant_hex, std::span<const std::uint8_t> header_bytes);

// The database copy that goes into a backup (VACUUM INTO through a keyed connection, so the copy is
// encrypted under the same key). `copy_path` must not exist.
Expected<void, AppError> copy_database(const DbPool& pool, const std::filesystem::path& copy_path);

VX_FILE_RECORD_CODECS(PayloadMeta)
VX_FILE_RECORD_CODECS(BackupHeader)

}  // namespace vx
