/*
 * Converts the key file records to and from JSON and moves them between memory and disk. The
 * constexpr tables drive the codecs of the flat records, while KeyEnvelopesFile has a hand-written
 * pair because it holds a list. Reading runs from the whole file's text through the JSON parser,
 * the decoder and the format checks, and stops at the first failure. Writing encodes the record to
 * text first and then replaces the file. Both directions report an AuthError whose kind tells
 * which stage failed.
 */
#include "auth/keys/key_files.hpp"

#include "auth/errors.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/record_fields.hpp"
#include "base/try.hpp"

namespace vx {
namespace fs = std::filesystem;
using detail::RecordFields;

// ---- codecs --------------------------------------------------------------------------------

namespace {
using detail::file_field;

// Entry order is part of the file format: a record given as a JSON array is decoded by position,
// so moving an entry changes which member each value lands in.
constexpr auto kArgon2Fields = std::make_tuple(
    file_field("version", &Argon2Params::version), file_field("algorithm", &Argon2Params::algorithm),
    file_field("argon2_version", &Argon2Params::argon2_version), file_field("memory_cost", &Argon2Params::memory_cost),
    file_field("time_cost", &Argon2Params::time_cost), file_field("parallelism", &Argon2Params::parallelism),
    file_field("output_len", &Argon2Params::output_len));
constexpr auto kKdfFields =
    std::make_tuple(file_field("algorithm", &KdfParams::algorithm), file_field("salt", &KdfParams::salt),
                    file_field("memory_cost", &KdfParams::memory_cost), file_field("time_cost", &KdfParams::time_cost),
                    file_field("parallelism", &KdfParams::parallelism));
constexpr auto kAeadFields =
    std::make_tuple(file_field("algorithm", &AeadParams::algorithm), file_field("nonce", &AeadParams::nonce));
// A missing "format" keeps the initialiser 1, which makes envelope_associated_data return nothing
// for that envelope. The default applies to the object form only: an array must still hold 7
// values, and one of 6 is refused for its length.
constexpr auto kEnvelopeFields = std::make_tuple(
    file_field("id", &Envelope::id), detail::file_field_or_default("format", &Envelope::format),
    file_field("type", &Envelope::type), file_field("role", &Envelope::role), file_field("kdf", &Envelope::kdf),
    file_field("aead", &Envelope::aead), file_field("ciphertext", &Envelope::ciphertext));
// The positions are the indexes given to required() below: 0 is "version", 1 is "envelopes".
constexpr std::array<std::string_view, 2> kFileNames = {"version", "envelopes"};
}  // namespace

VX_FILE_RECORD_FROM_TABLE(Argon2Params, kArgon2Fields)
VX_FILE_RECORD_FROM_TABLE(KdfParams, kKdfFields)
VX_FILE_RECORD_FROM_TABLE(AeadParams, kAeadFields)
VX_FILE_RECORD_FROM_TABLE(Envelope, kEnvelopeFields)

Decoded<KeyEnvelopesFile> Decoder<KeyEnvelopesFile>::decode(const Json& v) {
  VX_TRY(auto f, RecordFields<2>::open(v, "KeyEnvelopesFile", kFileNames));
  VX_TRY(auto version, f.required<std::uint32_t>(0));
  VX_TRY(auto list, f.required<Json>(1));
  if (!list.is_array()) return std::unexpected(detail::at_member(invalid_type(list, "a sequence"), "envelopes"));
  KeyEnvelopesFile out;
  out.version = version;
  out.envelopes.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The path of an error is built from the inside out. An envelope error ending in "(member
    // kdf)" becomes "(member [0].kdf)" and then "(member envelopes[0].kdf)", so the index has to
    // be added before the list name.
    auto e = Decoder<Envelope>::decode(list[i]);
    if (!e) {
      return std::unexpected(
          detail::at_member(detail::at_member(std::move(e.error()), fmt::format("[{}]", i)), "envelopes"));
    }
    out.envelopes.push_back(std::move(*e));
  }
  return out;
}

// The envelope table writes "format" even when it was absent on reading, so such an envelope comes
// back out with an explicit 1, which means the same.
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

// The comparison is exact, so "argon2id" is refused and the text found is carried in the error.
// The costs pass through unchecked; derive_wrapping_key sets their limits.
Expected<void, AuthError> check_argon2_params(const Argon2Params& p) {
  if (p.version != 1) return std::unexpected(AuthError::unsupported_format_version(p.version));
  if (p.argon2_version != 19) return std::unexpected(AuthError::unknown_argon2_version(p.argon2_version));
  if (p.algorithm != "Argon2id")
    return std::unexpected(AuthError::text(AuthError::Kind::UnknownAlgorithm, p.algorithm));
  return {};
}

Expected<void, AuthError> check_key_envelopes(const KeyEnvelopesFile& f) {
  // Version 1 is still read; rewrap_primary_envelope raises it to 2. The format and role of the
  // single envelopes are not looked at here.
  if (f.version != 1 && f.version != 2) return std::unexpected(AuthError::unsupported_format_version(f.version));
  if (f.envelopes.empty()) {
    return std::unexpected(AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "au moins une enveloppe requise"));
  }
  return {};
}

// Parser and decoder failures share the ParamsJsonInvalid kind and carry the bare message, while
// read_key_envelopes puts "JSON: " in front of its own.
Expected<Argon2Params, AuthError> read_argon2_params(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(AuthError::io(os_message(text.error())));
  auto json = parse_json(*text);
  if (!json) return std::unexpected(AuthError::text(AuthError::Kind::ParamsJsonInvalid, json.error().message));
  auto p = Decoder<Argon2Params>::decode(*json);
  if (!p) return std::unexpected(AuthError::text(AuthError::Kind::ParamsJsonInvalid, p.error()));
  VX_CHECK(check_argon2_params(*p));
  // Moves the record out of the decoder's result, whose error type differs from this function's;
  // returning *p alone would copy its strings.
  return std::move(*p);
}

Expected<KeyEnvelopesFile, AuthError> read_key_envelopes(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(AuthError::io(os_message(text.error())));
  auto json = parse_json(*text);
  if (!json)
    return std::unexpected(AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "JSON: " + json.error().message));
  auto f = Decoder<KeyEnvelopesFile>::decode(*json);
  if (!f) return std::unexpected(AuthError::text(AuthError::Kind::EnvelopesFileInvalid, "JSON: " + f.error()));
  VX_CHECK(check_key_envelopes(*f));
  return std::move(*f);
}

namespace {
// Shared body of both writers. The record is fully encoded before the target is touched, so a
// record that cannot be serialised leaves the old file as it was, though the parent folders may
// already have been created. The kind and prefix apply to serialisation failures only; folder and
// write failures are reported as Io.
template <class R>
Expected<void, AuthError> write_key_file(const fs::path& path, const R& record, AuthError::Kind serialize_kind,
                                         std::string_view serialize_prefix) {
  VX_CHECK_AS(create_parent_dirs(path), AuthError::io);
  std::string text;
  try {
    text = key_file_text(Encoder<R>::encode(record));
  } catch (const std::exception& ex) {
    // The writer refuses text that is not UTF-8; a record read from disk can hold such text.
    return std::unexpected(AuthError::text(serialize_kind, std::string(serialize_prefix) + ex.what()));
  }
  // The temporary name replaces the extension, so key_envelopes.json is written through
  // key_envelopes.json.new beside it.
  VX_CHECK_AS(write_file_replacing(path, with_extension(path, "json.new"), text), AuthError::io);
  return {};
}
}  // namespace

Expected<void, AuthError> write_argon2_params(const fs::path& path, const Argon2Params& p) {
  return write_key_file(path, p, AuthError::Kind::ParamsJsonInvalid, "");
}

// No format check runs before writing, so the caller must pass a record that check_key_envelopes
// accepts; an empty list would be written and then refused on the next read.
Expected<void, AuthError> write_key_envelopes(const fs::path& path, const KeyEnvelopesFile& f) {
  return write_key_file(path, f, AuthError::Kind::EnvelopesFileInvalid, "JSON serialize: ");
}

}  // namespace vx
