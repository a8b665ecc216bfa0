#pragma once
// The sealed files of a target (docs/sync.md): a short clear header, then XChaCha20-Poly1305 over
// the plaintext with the header, the account and the file's name bound as associated data, and the
// names the files take. Opening checks, in order, the length, the hash in the name, the header
// against the name, then the tag; the first failure is the refusal's reason.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "base/blake3.hpp"
#include "base/expected.hpp"
#include "sync/sync.hpp"

namespace vx::sync {

using DeviceId = std::array<std::uint8_t, 16>;

enum class FileKind : std::uint8_t { segment = 1, head = 2, snapshot = 3, account = 4, chunk = 5 };

// "VXS1", kind, plaintext length, seq, device, nonce.
inline constexpr std::size_t kSealedHeaderLen = 4 + 1 + 8 + 8 + 16 + 24;
inline constexpr std::size_t kSealedTagLen = 16;

inline constexpr std::string_view kAccountEnvelopeName = "account/envelope";
inline constexpr std::string_view kAccountInfoName = "account/info";

// What a name says of its file. Segments and snapshots: "<dir>/<device>/<seq>-<hash>"; a
// snapshot's chunks: "chunks/<device>/<seq>-<index>-<hash>"; heads: "heads/<device>";
// "account/info". Nothing for any other name.
struct FileName {
  FileKind kind{};
  DeviceId device{};
  std::uint64_t seq = 0;
  std::uint32_t index = 0;  // a chunk's place in its snapshot
  std::string hash;         // 32 hex digits, empty for a head or the account file
};
std::optional<FileName> parse_file_name(std::string_view name);

// The first 32 hex digits of BLAKE3 over the bytes.
std::string content_hash(std::string_view bytes);
// "segments/<device>/<seq>-<hash>" or "snapshots/..." for sealed bytes; "heads/<device>".
std::string stored_name(FileKind kind, const DeviceId& device, std::uint64_t seq, std::string_view bytes);
// The same from the bytes' BLAKE3 digest, which the chain takes too: a file is hashed once.
std::string stored_name(FileKind kind, const DeviceId& device, std::uint64_t seq, const blake3::Digest& digest);
// "chunks/<device>/<seq>-<index>-<hash>" for a chunk's sealed bytes, from their digest.
std::string chunk_name(const DeviceId& device, std::uint64_t seq, std::uint32_t index, const blake3::Digest& digest);
std::string head_name(const DeviceId& device);
std::string device_hex(const DeviceId& device);
std::optional<DeviceId> device_from_hex(std::string_view hex);

// Seals `plaintext`. The name the file will take is part of the associated data, and for a
// segment or a snapshot the name holds the hash of the sealed bytes: so the name is computed
// from the bytes sealed against the folder part alone ("segments/<device>/<seq>"), which the
// reader rebuilds from the name it read.
// A chunk's `index` is bound with its name.
std::string seal(const Key32& key, std::string_view account_hex, FileKind kind, std::uint64_t seq,
                 const DeviceId& device, std::string_view plaintext, std::uint32_t index = 0);

// Opens the file read under `name` (parsed by parse_file_name). The refusal's reason names the
// first check that failed.
Expected<std::string, Refusal> open_sealed(const Key32& key, std::string_view account_hex, std::string_view name,
                                           std::string_view bytes);
// The same, with the bytes' digest given for the chain (a file named with a hash is hashed once).
Expected<std::string, Refusal> open_sealed(const Key32& key, std::string_view account_hex, std::string_view name,
                                           std::string_view bytes, blake3::Digest& digest);

// The next link of a device's chain: BLAKE3(previous link bytes || BLAKE3(file)), both as hex.
std::string next_chain(std::string_view previous_hex, std::string_view file_bytes);
std::string next_chain(std::string_view previous_hex, const blake3::Digest& file_digest);
// The first link: 64 zeros.
std::string chain_start();

}  // namespace vx::sync
