/*
 * Turns the content a command was handed, raw upload bytes or base64 text, into a file or into
 * bytes in memory. Sizes are judged from the text's length, first on the raw request in
 * write_request_refusal and again in chosen_file_content, so oversized base64 is never decoded.
 * write_chosen_content then decodes piece by piece into an open file and commits it at the end,
 * while chosen_file_bytes decodes in one go.
 */
#include "filra/write_chosen.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>

#include "base/json.hpp"
#include "platform/save_file.hpp"
#include "platform/save_targets.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {
namespace {

std::unexpected<FilraError> refuse(std::string text) { return fail(Kind::InvalidInput, std::move(text)); }

std::unexpected<FilraError> not_base64() { return refuse("contenu illisible (base64 attendu)"); }

// The length base64 text of `text.size()` characters decodes to, its padding counted; none for a
// length no base64 text has.
std::optional<std::size_t> decoded_length(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // Four characters carry three bytes, less one for each "=": "TWE=" gives 3 - 1 = 2, "TQ==" gives
  // 3 - 2 = 1, and an empty text 0.
  return text.size() / 4 * 3 - padding;
}

// The text decoded and written a piece at a time; only the last piece may end with padding.
Result<void> write_decoded(platform::ChosenFile& file, std::string_view text) {
  // A piece is 4 MiB of text, a multiple of four, so no group of four characters is split between
  // two pieces; each decodes to at most 3 MiB.
  std::vector<unsigned char> out(kDecodePieceBytes / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += kDecodePieceBytes) {
    const std::string_view piece = text.substr(at, kDecodePieceBytes);
    // Each piece is decoded on its own, so padding in the middle of the text would pass as a valid
    // end without this test.
    if (at + piece.size() < text.size() && piece.back() == '=') return not_base64();
    std::size_t len = 0;
    // With no end pointer given, libsodium fails on text it cannot read to the end; no characters
    // are ignored, so a line break is an error too.
    if (sodium_base642bin(out.data(), out.size(), piece.data(), piece.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      return not_base64();
    }
    VX_CHECK_AS(file.write(std::string_view(reinterpret_cast<const char*>(out.data()), len)), filra_error_of);
  }
  return {};
}

}  // namespace

FilraError filra_error_of(const platform::SaveError& e) {
  using Save = platform::SaveError::Kind;
  switch (e.kind) {
    case Save::Refused: return filra_error(Kind::InvalidInput, e.message);
    case Save::NotAllowed: return filra_error(Kind::PathNotAllowed, e.message);
    case Save::NoSpace: return filra_error(Kind::IoError, e.message);
    case Save::Denied: return filra_error(Kind::PermissionDenied, e.message);
    case Save::System: break;
  }
  // The kind as the system says it; the words the user's.
  return filra_error_from_errno(e.err, e.message);
}

std::optional<FilraError> write_request_refusal(std::string_view request) {
  const auto args = json_member_text(request, "args");
  const auto data = args ? json_member_text(*args, "data") : std::nullopt;
  // The member is still raw JSON, quotes included: at least two characters, the first a quote, or
  // it is not a string.
  if (!data || data->size() < 2 || data->front() != '"') return std::nullopt;
  const std::string_view text = data->substr(1, data->size() - 2);
  // An escape takes more characters than it stands for, so the length would be overstated.
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  const auto length = decoded_length(text);
  if (!length || *length <= platform::kWriteFileLimit) return std::nullopt;
  return filra_error(Kind::InvalidInput, platform::too_large_to_save_text());
}

Result<ChosenContent> chosen_file_content(std::optional<std::string>&& data, const std::optional<std::string>& upload) {
  // Equal means both given or neither.
  if (data.has_value() == upload.has_value()) return refuse("le contenu du fichier est attendu (data ou upload)");
  if (upload) {
    auto bytes = platform::take_upload(*upload);
    if (!bytes) return refuse("contenu à enregistrer introuvable ou expiré");
    if (bytes->size() > platform::kWriteFileLimit) return refuse(platform::too_large_to_save_text());
    return ChosenContent{std::move(*bytes), false};
  }
  const auto length = decoded_length(*data);
  // Checks the length only; characters that are not base64 are found when the text is decoded.
  if (!length) return not_base64();
  if (*length > platform::kWriteFileLimit) return refuse(platform::too_large_to_save_text());
  return ChosenContent{std::move(*data), true};
}

Result<std::string> chosen_file_bytes(std::optional<std::string>&& data, const std::optional<std::string>& upload) {
  VX_TRY(ChosenContent content, chosen_file_content(std::move(data), upload));
  if (!content.base64) return std::move(content.text);
  // The length is known to exist here: chosen_file_content refused any base64 text without one.
  std::string out(*decoded_length(content.text), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), content.text.data(),
                        content.text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return not_base64();
  }
  out.resize(len);
  return out;
}

Result<void> write_chosen_content(const std::string& path, const ChosenContent& content, const StorageState& storage) {
  if (!content.base64) {
    VX_CHECK_AS(platform::write_chosen_file(path, content.text, storage), filra_error_of);
    return {};
  }
  VX_TRY_AS(platform::ChosenFile file, platform::open_chosen_file(path, storage), filra_error_of);
  // A failure here returns before commit, which is what keeps the target unchanged.
  VX_CHECK(write_decoded(file, content.text));
  VX_CHECK_AS(file.commit(), filra_error_of);
  return {};
}

}  // namespace vx::filra
