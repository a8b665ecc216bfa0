#include "auth/keys/key_files.hpp"

#include "auth/errors.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/record_fields.hpp"

namespace vx {
namespace fs = std::filesystem;
using detail::RecordFields;

// ---- codecs --------------------------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 7> kArgon2Names = {"version", "algorithm", "argon2_version", "memory_cost",
                                                          "time_cost", "parallelism", "output_len"};
constexpr std::array<std::string_view, 5> kKdfNames = {"algorithm", "salt", "memory_cost", "time_cost", "parallelism"};
constexpr std::array<std::string_view, 2> kAeadNames = {"algorithm", "nonce"};
constexpr std::array<std::string_view, 7> kEnvelopeNames = {"id", "format", "type", "role", "kdf", "aead", "ciphertext"};
constexpr std::array<std::string_view, 2> kFileNames = {"version", "envelopes"};
}  // namespace

Decoded<Argon2Params> Decoder<Argon2Params>::decode(const Json& v) {
  VX_TRY_FIELD(f, RecordFields<7>::open(v, "Argon2Params", kArgon2Names));
  Argon2Params p;
  VX_TRY_FIELD(version, f.required<std::uint32_t>(0));
  VX_TRY_FIELD(algorithm, f.required<std::string>(1));
  VX_TRY_FIELD(argon2_version, f.required<std::uint32_t>(2));
  VX_TRY_FIELD(memory_cost, f.required<std::uint32_t>(3));
  VX_TRY_FIELD(time_cost, f.required<std::uint32_t>(4));
  VX_TRY_FIELD(parallelism, f.required<std::uint32_t>(5));
  VX_TRY_FIELD(output_len, f.required<std::uint32_t>(6));
  p.version = version;
  p.algorithm = std::move(algorithm);
  p.argon2_version = argon2_version;
  p.memory_cost = memory_cost;
  p.time_cost = time_cost;
  p.parallelism = parallelism;
  p.output_len = output_len;
  return p;
}

Json Encoder<Argon2Params>::encode(const Argon2Params& p) {
  Json j = Json::object();
  j["version"] = p.version;
  j["algorithm"] = p.algorithm;
  j["argon2_version"] = p.argon2_version;
  j["memory_cost"] = p.memory_cost;
  j["time_cost"] = p.time_cost;
  j["parallelism"] = p.parallelism;
  j["output_len"] = p.output_len;
  return j;
}

Decoded<KdfParams> Decoder<KdfParams>::decode(const Json& v) {
  VX_TRY_FIELD(f, RecordFields<5>::open(v, "KdfParams", kKdfNames));
  VX_TRY_FIELD(algorithm, f.required<std::string>(0));
  VX_TRY_FIELD(salt, f.required<std::string>(1));
  VX_TRY_FIELD(memory_cost, f.required<std::uint32_t>(2));
  VX_TRY_FIELD(time_cost, f.required<std::uint32_t>(3));
  VX_TRY_FIELD(parallelism, f.required<std::uint32_t>(4));
  return KdfParams{std::move(algorithm), std::move(salt), memory_cost, time_cost, parallelism};
}

Json Encoder<KdfParams>::encode(const KdfParams& k) {
  Json j = Json::object();
  j["algorithm"] = k.algorithm;
  j["salt"] = k.salt;
  j["memory_cost"] = k.memory_cost;
  j["time_cost"] = k.time_cost;
  j["parallelism"] = k.parallelism;
  return j;
}

Decoded<AeadParams> Decoder<AeadParams>::decode(const Json& v) {
  VX_TRY_FIELD(f, RecordFields<2>::open(v, "AeadParams", kAeadNames));
  VX_TRY_FIELD(algorithm, f.required<std::string>(0));
  VX_TRY_FIELD(nonce, f.required<std::string>(1));
  return AeadParams{std::move(algorithm), std::move(nonce)};
}

Json Encoder<AeadParams>::encode(const AeadParams& a) {
  Json j = Json::object();
  j["algorithm"] = a.algorithm;
  j["nonce"] = a.nonce;
  return j;
}

Decoded<Envelope> Decoder<Envelope>::decode(const Json& v) {
  VX_TRY_FIELD(f, RecordFields<7>::open(v, "Envelope", kEnvelopeNames));
  VX_TRY_FIELD(id, f.required<std::string>(0));
  VX_TRY_FIELD(format, f.or_default<std::uint32_t>(1, 1));
  VX_TRY_FIELD(type, f.required<std::string>(2));
  VX_TRY_FIELD(role, f.required<std::string>(3));
  VX_TRY_FIELD(kdf, f.required<KdfParams>(4));
  VX_TRY_FIELD(aead, f.required<AeadParams>(5));
  VX_TRY_FIELD(ciphertext, f.required<std::string>(6));
  return Envelope{std::move(id), format, std::move(type), std::move(role), std::move(kdf), std::move(aead),
                  std::move(ciphertext)};
}

Json Encoder<Envelope>::encode(const Envelope& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["format"] = e.format;
  j["type"] = e.type;
  j["role"] = e.role;
  j["kdf"] = Encoder<KdfParams>::encode(e.kdf);
  j["aead"] = Encoder<AeadParams>::encode(e.aead);
  j["ciphertext"] = e.ciphertext;
  return j;
}

Decoded<KeyEnvelopesFile> Decoder<KeyEnvelopesFile>::decode(const Json& v) {
  VX_TRY_FIELD(f, RecordFields<2>::open(v, "KeyEnvelopesFile", kFileNames));
  VX_TRY_FIELD(version, f.required<std::uint32_t>(0));
  VX_TRY_FIELD(list, f.required<Json>(1));
  if (!list.is_array()) return std::unexpected(detail::at_member(invalid_type(list, "a sequence"), "envelopes"));
  KeyEnvelopesFile out;
  out.version = version;
  out.envelopes.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto e = Decoder<Envelope>::decode(list[i]);
    if (!e) {
      return std::unexpected(detail::at_member(detail::at_member(std::move(e.error()), fmt::format("[{}]", i)), "envelopes"));
    }
    out.envelopes.push_back(std::move(*e));
  }
  return out;
}

Json Encoder<KeyEnvelopesFile>::encode(const KeyEnvelopesFile& f) {
  Json j = Json::object();
  j["version"] = f.version;
  Json list = Json::array();
  for (const auto& e : f.envelopes) list.push_back(Encoder<Envelope>::encode(e));
  j["envelopes"] = std::move(list);
  return j;
}

// ---- files ---------------------------------------------------------------------------------

std::string key_file_text(const Json& record) { return write_json_pretty(record); }

std::expected<void, AuthError> check_argon2_params(const Argon2Params& p) {
  if (p.version != 1) return std::unexpected(AuthError::unsupported_format_version(p.version));
  if (p.argon2_version != 19) return std::unexpected(AuthError::unknown_argon2_version(p.argon2_version));
  if (p.algorithm != "Argon2id") return std::unexpected(AuthError::text(AuthError::Kind::UnknownAlgorithm, p.algorithm));
  return {};
}

std::expected<void, AuthError> check_key_envelopes(const KeyEnvelopesFile& f) {
  if (f.version != 1 && f.version != 2) return std::unexpected(AuthError::unsupported_format_version(f.version));
  if (f.envelopes.empty()) {
    return std::unexpected(AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "au moins une enveloppe requise"));
  }
  return {};
}

std::expected<Argon2Params, AuthError> read_argon2_params(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(AuthError::io(os_message(text.error())));
  auto json = parse_json(*text);
  if (!json) return std::unexpected(AuthError::text(AuthError::Kind::ParamsJsonInvalid, json.error().message));
  auto p = Decoder<Argon2Params>::decode(*json);
  if (!p) return std::unexpected(AuthError::text(AuthError::Kind::ParamsJsonInvalid, p.error()));
  if (auto c = check_argon2_params(*p); !c) return std::unexpected(c.error());
  return std::move(*p);
}

std::expected<KeyEnvelopesFile, AuthError> read_key_envelopes(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(AuthError::io(os_message(text.error())));
  auto json = parse_json(*text);
  if (!json) return std::unexpected(AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "JSON: " + json.error().message));
  auto f = Decoder<KeyEnvelopesFile>::decode(*json);
  if (!f) return std::unexpected(AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "JSON: " + f.error()));
  if (auto c = check_key_envelopes(*f); !c) return std::unexpected(c.error());
  return std::move(*f);
}

namespace {
template <class R>
std::expected<void, AuthError> write_key_file(const fs::path& path, const R& record, AuthError::Kind serialize_kind,
                                              std::string_view serialize_prefix) {
  if (auto d = create_parent_dirs(path); !d) return std::unexpected(AuthError::io(d.error()));
  std::string text;
  try {
    text = key_file_text(Encoder<R>::encode(record));
  } catch (const std::exception& ex) {
    // The writer refuses text that is not UTF-8; a record read from disk can hold such text.
    return std::unexpected(AuthError::text(serialize_kind, std::string(serialize_prefix) + ex.what()));
  }
  if (auto w = write_file_replacing(path, with_extension(path, "json.new"), text); !w) {
    return std::unexpected(AuthError::io(w.error()));
  }
  return {};
}
}  // namespace

std::expected<void, AuthError> write_argon2_params(const fs::path& path, const Argon2Params& p) {
  return write_key_file(path, p, AuthError::Kind::ParamsJsonInvalid, "");
}

std::expected<void, AuthError> write_key_envelopes(const fs::path& path, const KeyEnvelopesFile& f) {
  return write_key_file(path, f, AuthError::Kind::EnvelopesFileInvalid, "JSON serialize: ");
}

}  // namespace vx
