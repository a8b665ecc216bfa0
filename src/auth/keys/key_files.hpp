#pragma once
// The two key files of the auth folder: "argon2_params.json" (the Argon2id costs) and
// "key_envelopes.json" (the database key wrapped under the password and the recovery phrase).
// Neither holds a secret in clear. The same records are embedded in backup headers.
//
// Reading is strict: one JSON object (or an array of the members in declaration order), no BOM,
// no duplicate member, every required member present, integers 0..4294967295 only. Text members
// (hex included) are kept exactly as read, so an envelope copied unchanged keeps its text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/errors.hpp"
#include "base/codec.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"

namespace vx {

inline constexpr const char* kArgon2ParamsFile = "argon2_params.json";
inline constexpr const char* kKeyEnvelopesFile = "key_envelopes.json";

struct Argon2Params {
  std::uint32_t version = 1;
  std::string algorithm;
  std::uint32_t argon2_version = 19;
  std::uint32_t memory_cost = 0;
  std::uint32_t time_cost = 0;
  std::uint32_t parallelism = 0;
  std::uint32_t output_len = 0;
  bool operator==(const Argon2Params&) const = default;
};

struct KdfParams {
  std::string algorithm;
  std::string salt;  // hex
  std::uint32_t memory_cost = 0;
  std::uint32_t time_cost = 0;
  std::uint32_t parallelism = 0;
  bool operator==(const KdfParams&) const = default;
};

struct AeadParams {
  std::string algorithm;
  std::string nonce;  // hex
  bool operator==(const AeadParams&) const = default;
};

struct Envelope {
  std::string id;
  std::uint32_t format = 1;  // absent in the file: 1 (opened without associated data)
  std::string type;
  std::string role;
  KdfParams kdf;
  AeadParams aead;
  std::string ciphertext;  // hex
  bool operator==(const Envelope&) const = default;
};

struct KeyEnvelopesFile {
  std::uint32_t version = 2;
  std::vector<Envelope> envelopes;
  bool operator==(const KeyEnvelopesFile&) const = default;
};

// Readers: Io; then a parse failure (ParamsJsonInvalid / EnvelopesFileInvalid "JSON: ..."); then
// the format checks in this order: version, Argon2 version, algorithm (params); version, then a
// non-empty list (envelopes). Cost members are checked only when a key is derived.
Expected<Argon2Params, AuthError> read_argon2_params(const std::filesystem::path& path);
Expected<KeyEnvelopesFile, AuthError> read_key_envelopes(const std::filesystem::path& path);

// The format checks of the readers on records that are already parsed (a backup header's copies).
Expected<void, AuthError> check_argon2_params(const Argon2Params& p);
Expected<void, AuthError> check_key_envelopes(const KeyEnvelopesFile& f);

// Both writers go through "<name>.json.new" in the same folder, flushed to disk, renamed over the
// file, then the folder flushed: a reader sees the whole old file or the whole new one.
Expected<void, AuthError> write_argon2_params(const std::filesystem::path& path, const Argon2Params& p);
Expected<void, AuthError> write_key_envelopes(const std::filesystem::path& path, const KeyEnvelopesFile& f);

// The indented text the writers put in the files (two-space indent, no final line break).
std::string key_file_text(const Json& record);

// Record codecs (object by member name, or array in declaration order). Decoding errors name the
// member path, e.g. "envelopes[0].kdf: missing field `salt`".
// Declares the reader and the writer of a file record; its .cpp defines them.
#define VX_FILE_RECORD_CODECS(T)             \
  template <>                                \
  struct Decoder<T> {                        \
    static Decoded<T> decode(const Json& v); \
  };                                         \
  template <>                                \
  struct Encoder<T> {                        \
    static Json encode(const T& v);          \
  };

VX_FILE_RECORD_CODECS(Argon2Params)
VX_FILE_RECORD_CODECS(KdfParams)
VX_FILE_RECORD_CODECS(AeadParams)
VX_FILE_RECORD_CODECS(Envelope)
VX_FILE_RECORD_CODECS(KeyEnvelopesFile)

}  // namespace vx
