/*
 * Seals sync files under a key and names them so that a file altered or put in another's place is
 * refused on opening. seal writes a plain header, then the ciphertext with its tag; the associated
 * data binds the header, the account and the name without its hash. stored_name or chunk_name
 * names the sealed bytes. open_sealed parses that name, checks length, hash and header, and
 * decrypts last. next_chain folds file digests into a running hash that depends on their order.
 */
#include "sync/sealed.hpp"

#include <charconv>
#include <span>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "db/random.hpp"
#include "db/uuid.hpp"

namespace vx::sync {

namespace {

constexpr std::string_view kMagic = "VXS1";
constexpr std::string_view kAdLabel = "valtrix/sync/v1";
// Zero padding makes names sort by number as text, 42 giving 000000000042. The width is a minimum
// for fmt but exact for parse_file_name, so a sequence must stay below 10^12 and an index below
// 10^6.
constexpr std::size_t kSeqDigits = 12;
constexpr std::size_t kIndexDigits = 6;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t get_u64(std::string_view in, std::size_t at) {
  std::uint64_t v = 0;
  // The caller must have checked that eight bytes start at `at`. Without the cast, a byte above
  // 0x7F could be sign-extended and spoil the bits above it.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string_view dir_of(FileKind kind) {
  switch (kind) {
    case FileKind::segment: return "segments";
    case FileKind::snapshot: return "snapshots";
    case FileKind::head: return "heads";
    case FileKind::account: return "account";
    case FileKind::chunk: return "chunks";
  }
  return "";
}

bool named_by_hash(FileKind kind) {
  // Head and account names stay the same whatever the bytes, so they carry neither a hash nor a
  // sequence to compare.
  return kind == FileKind::segment || kind == FileKind::snapshot || kind == FileKind::chunk;
}

// The part of the name the associated data binds: the name without its hash.
std::string name_stem(FileKind kind, const DeviceId& device, std::uint64_t seq, std::uint32_t index = 0) {
  // The hash has to stay out: it is taken over the sealed bytes, which are themselves made with
  // this stem.
  switch (kind) {
    case FileKind::segment:
    case FileKind::snapshot: return fmt::format("{}/{}/{:0{}}", dir_of(kind), device_hex(device), seq, kSeqDigits);
    case FileKind::chunk:
      return fmt::format("{}/{}/{:0{}}-{:0{}}", dir_of(kind), device_hex(device), seq, kSeqDigits, index, kIndexDigits);
    case FileKind::head: return head_name(device);
    case FileKind::account: return std::string(kAccountInfoName);
  }
  return "";
}

std::string associated_data(std::string_view header, std::string_view account_hex, std::string_view stem) {
  // The zero bytes keep neighbouring parts apart, so that an account "ab" with a stem "c" differs
  // from "a" with "bc". seal and open_sealed must build this identically, or the tag fails.
  std::string ad(kAdLabel);
  ad.push_back('\0');
  ad.append(header);
  ad.push_back('\0');
  ad.append(account_hex);
  ad.push_back('\0');
  ad.append(stem);
  return ad;
}

bool is_hex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

Key32 derive_sync_key(const Key32& db_key) {
  // The derivation is one-way and repeatable: the same database key gives the same sync key, and
  // the context string keeps it apart from keys derived for other uses.
  auto h = blake3::Hasher::derive_key(kSyncKeyContext);
  h.update(std::span<const std::uint8_t>(db_key.data(), db_key.size()));
  Key32 out;
  h.finalize(out.span());
  return out;
}

std::string_view refusal_name(Refusal r) {
  switch (r) {
    case Refusal::truncated: return "truncated";
    case Refusal::altered: return "altered";
    case Refusal::renamed: return "renamed";
    case Refusal::foreign: return "foreign";
    case Refusal::replayed: return "replayed";
    case Refusal::missing: return "missing";
    case Refusal::rolled_back: return "rolled_back";
    case Refusal::malformed: return "malformed";
  }
  return "malformed";
}

std::string device_hex(const DeviceId& device) { return hex_lower(device); }

std::optional<DeviceId> device_from_hex(std::string_view hex) {
  if (!is_hex32(hex)) return std::nullopt;
  return uuid_from_hex(hex);
}

std::string head_name(const DeviceId& device) { return "heads/" + device_hex(device); }

std::string content_hash(std::string_view bytes) { return blake3::to_hex(blake3::hash(bytes)).substr(0, 32); }

std::string stored_name(FileKind kind, const DeviceId& device, std::uint64_t seq, const blake3::Digest& digest) {
  // A chunk passed here would get its bare stem with index 0; chunk_name is the way to name one.
  if (kind != FileKind::segment && kind != FileKind::snapshot) return name_stem(kind, device, seq);
  return name_stem(kind, device, seq) + "-" + blake3::to_hex(digest).substr(0, 32);
}

std::string chunk_name(const DeviceId& device, std::uint64_t seq, std::uint32_t index, const blake3::Digest& digest) {
  return name_stem(FileKind::chunk, device, seq, index) + "-" + blake3::to_hex(digest).substr(0, 32);
}

std::string stored_name(FileKind kind, const DeviceId& device, std::uint64_t seq, std::string_view bytes) {
  if (kind != FileKind::segment && kind != FileKind::snapshot) return name_stem(kind, device, seq);
  return stored_name(kind, device, seq, blake3::hash(bytes));
}

std::optional<FileName> parse_file_name(std::string_view name) {
  FileName out;
  if (name == kAccountInfoName) {
    out.kind = FileKind::account;
    return out;
  }
  auto slash = name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto dir = name.substr(0, slash);
  auto rest = name.substr(slash + 1);
  if (dir == "heads") {
    auto dev = device_from_hex(rest);
    if (!dev) return std::nullopt;
    out.kind = FileKind::head;
    out.device = *dev;
    return out;
  }
  if (dir == "segments") {
    out.kind = FileKind::segment;
  } else if (dir == "snapshots") {
    out.kind = FileKind::snapshot;
  } else if (dir == "chunks") {
    out.kind = FileKind::chunk;
  } else {
    return std::nullopt;
  }
  auto slash2 = rest.find('/');
  if (slash2 == std::string_view::npos) return std::nullopt;
  auto dev = device_from_hex(rest.substr(0, slash2));
  if (!dev) return std::nullopt;
  out.device = *dev;
  auto file = rest.substr(slash2 + 1);
  const auto number = [&](std::string_view digits, auto& value) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && p == digits.data() + digits.size();
  };
  // For a segment the hash starts at 13 and the whole is 45 characters; for a chunk, 20 and 52.
  // The exact size is tested first, which keeps the indexing after it in range.
  const std::size_t hash_at = kSeqDigits + 1 + (out.kind == FileKind::chunk ? kIndexDigits + 1 : 0);
  if (file.size() != hash_at + 32 || file[kSeqDigits] != '-' || file[hash_at - 1] != '-') return std::nullopt;
  if (!number(file.substr(0, kSeqDigits), out.seq)) return std::nullopt;
  if (out.kind == FileKind::chunk && !number(file.substr(kSeqDigits + 1, kIndexDigits), out.index)) return std::nullopt;
  out.hash = std::string(file.substr(hash_at));
  if (!is_hex32(out.hash)) return std::nullopt;
  return out;
}

std::string seal(const Key32& key, std::string_view account_hex, FileKind kind, std::uint64_t seq,
                 const DeviceId& device, std::string_view plaintext, std::uint32_t index) {
  std::string out(kMagic);
  out.push_back(static_cast<char>(kind));
  put_u64(out, plaintext.size());
  put_u64(out, seq);
  out.append(reinterpret_cast<const char*>(device.data()), device.size());
  std::array<std::uint8_t, kAeadNonceLen> nonce{};
  // A fresh nonce for each file: reusing one under the same key would undermine the encryption. It
  // also means that the same text sealed twice gives different bytes.
  fill_random(nonce);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // Taken while `out` holds just the header; open_sealed rebuilds it from the same leading bytes.
  // A field added or moved above would shift the offsets read there (5, 13, 21, 37).
  const std::string ad = associated_data(out, account_hex, name_stem(kind, device, seq, index));
  const std::size_t at = out.size();
  out.resize(at + plaintext.size() + kSealedTagLen);
  auto sealed = aead_seal(
      key.span(), nonce, bytes_of(plaintext), bytes_of(ad),
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + at, plaintext.size() + kSealedTagLen));
  if (!sealed) return {};  // the cipher fails only on a message past its limit, which no caller makes
  return out;
}

Expected<std::string, Refusal> open_sealed(const Key32& key, std::string_view account_hex, std::string_view name,
                                           std::string_view bytes) {
  blake3::Digest unused{};
  return open_sealed(key, account_hex, name, bytes, unused);
}

Expected<std::string, Refusal> open_sealed(const Key32& key, std::string_view account_hex, std::string_view name,
                                           std::string_view bytes, blake3::Digest& digest) {
  auto parsed = parse_file_name(name);
  if (!parsed) return std::unexpected(Refusal::renamed);
  // This size test keeps the fixed-offset reads below in range and the subtraction in the length
  // check from wrapping.
  if (bytes.size() < kSealedHeaderLen + kSealedTagLen || bytes.substr(0, 4) != kMagic)
    return std::unexpected(Refusal::truncated);
  const std::uint64_t length = get_u64(bytes, 5);
  if (length != bytes.size() - kSealedHeaderLen - kSealedTagLen) return std::unexpected(Refusal::truncated);
  // Set once the length holds, and kept even when a later check refuses the file; earlier refusals
  // leave the caller's digest as it was.
  digest = blake3::hash(bytes);
  if (!parsed->hash.empty() && blake3::to_hex(digest).substr(0, 32) != parsed->hash)
    return std::unexpected(Refusal::altered);

  const auto kind = static_cast<FileKind>(static_cast<std::uint8_t>(bytes[4]));
  const std::uint64_t seq = get_u64(bytes, 13);
  DeviceId device{};
  for (std::size_t i = 0; i < device.size(); ++i) device[i] = static_cast<std::uint8_t>(bytes[21 + i]);
  // Comparing the header with the name before decrypting tells a misnamed file from one sealed
  // under another key. The sequence counts just for the kinds whose name carries it.
  const bool names_match = kind == parsed->kind && (kind == FileKind::account || device == parsed->device) &&
                           (!named_by_hash(kind) || seq == parsed->seq);
  if (!names_match) return std::unexpected(Refusal::renamed);

  std::array<std::uint8_t, kAeadNonceLen> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(bytes[37 + i]);
  // A chunk's index is in its name only: a chunk put in another's place fails the tag.
  const std::string ad =
      associated_data(bytes.substr(0, kSealedHeaderLen), account_hex, name_stem(kind, device, seq, parsed->index));
  // A file's text is no secret once opened (it is parsed and written into the database): it is
  // decrypted straight into the string handed back.
  const auto sealed = bytes_of(bytes.substr(kSealedHeaderLen));
  if (sealed.size() < kAeadTagLen) return std::unexpected(Refusal::foreign);
  std::string plain(sealed.size() - kAeadTagLen, '\0');
  // A wrong key and another account get the same answer, as the tag does not tell which. Altered
  // bytes of a head or account file can end here too, since their names hold no hash to catch them
  // earlier.
  if (!aead_open_to(key.span(), nonce, sealed, bytes_of(ad),
                    std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size())))
    return std::unexpected(Refusal::foreign);
  return plain;
}

std::string chain_start() { return std::string(64, '0'); }

std::string next_chain(std::string_view previous_hex, const blake3::Digest& file_digest) {
  // The previous link goes in as its hex text, not as raw bytes, and before the digest. Each link
  // thus depends on the files before it and on their order: dropping or swapping one changes the
  // links that follow.
  blake3::Hasher h;
  h.update(previous_hex);
  h.update(std::span<const std::uint8_t>(file_digest.data(), file_digest.size()));
  return blake3::to_hex(h.finalize());
}

std::string next_chain(std::string_view previous_hex, std::string_view file_bytes) {
  return next_chain(previous_hex, blake3::hash(file_bytes));
}

}  // namespace vx::sync
