/*
 * Checks signature images and keeps them as one list in a tenant setting. Saving and deleting
 * follow the same order: open a write scope, load the list, change it in memory, write it back
 * whole, commit. Opening the scope before loading keeps another save from slipping between the
 * read and the write. A failure on the way returns before the commit.
 */
#include "pdf_signatures/signatures.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"

namespace vx::pdf_signatures {
namespace {

using filra::fail;
using filra::Kind;

constexpr std::string_view kPng = "data:image/png;base64,";
constexpr std::string_view kJpeg = "data:image/jpeg;base64,";

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// A control character (C0, DEL or C1) anywhere in valid or invalid UTF-8.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. The next byte decides: a
    // no-break space (C2 A0) passes.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<void> check_signature(const SignatureInput& input) {
  const auto name = vx::trim_white_space(input.name);
  // The length is counted in characters after trimming, not in bytes: sixty "é" take 120 bytes and
  // pass.
  if (name.empty() || vx::count_scalars(name) > kMaxNameChars || has_control(name)) {
    return fail(Kind::InvalidInput, "nom de signature invalide");
  }
  // The limit covers the whole URL, prefix included, and is tested before the payload is scanned
  // byte by byte.
  if (input.data_url.size() > kMaxDataUrlBytes) return fail(Kind::InvalidInput, "image de signature trop lourde");
  std::string_view payload;
  if (input.data_url.starts_with(kPng)) {
    payload = std::string_view(input.data_url).substr(kPng.size());
  } else if (input.data_url.starts_with(kJpeg)) {
    payload = std::string_view(input.data_url).substr(kJpeg.size());
  } else {
    return fail(Kind::InvalidInput, "image de signature : PNG ou JPEG attendu");
  }
  if (payload.empty() || !std::all_of(payload.begin(), payload.end(), is_base64_char)) {
    return fail(Kind::InvalidInput, "image de signature illisible");
  }
  // NaN compares false with everything, so the two range tests alone would let it through. 0.01
  // itself is refused, 100 is accepted.
  if (!std::isfinite(input.ratio) || input.ratio <= 0.01 || input.ratio > 100) {
    return fail(Kind::InvalidInput, "proportions de signature invalides");
  }
  return {};
}

Result<std::vector<SavedSignature>> load_signatures(TenantScopedConn& conn) {
  VX_TRY(auto stored, filra::read_setting(conn, filra::kSavedSignatures));
  // A tenant that has never saved a signature has no setting, which reads as an empty list and not
  // as an error.
  if (!stored) return std::vector<SavedSignature>{};
  return filra::parse_setting<std::vector<SavedSignature>>(*stored);
}

Result<void> write_signatures(TenantScopedConn& conn, const std::vector<SavedSignature>& list) {
  return filra::write_setting(conn, filra::kSavedSignatures,
                              write_json(Encoder<std::vector<SavedSignature>>::encode(list)));
}

Result<SavedSignature> save_signature(TenantScopedConn& conn, const SignatureInput& input) {
  VX_CHECK(check_signature(input));
  const std::string name = vx::trimmed(input.name);
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  VX_TRY(auto list, load_signatures(conn));
  SavedSignature saved;
  // Two images are the same when their whole data URLs are equal, prefix included.
  auto same =
      std::find_if(list.begin(), list.end(), [&](const SavedSignature& s) { return s.data_url == input.data_url; });
  if (same != list.end()) {
    // The stored image keeps its id, ratio and creation time; only its name changes.
    saved = std::move(*same);
    saved.name = name;
    list.erase(same);
  } else {
    // Only a new image meets the limit: with ten stored, saving one of them again still works,
    // while an eleventh is refused.
    if (list.size() >= kMaxSignatures) {
      return fail(Kind::InvalidInput, fmt::format("{} signatures au plus : supprimez-en une", kMaxSignatures));
    }
    saved = SavedSignature{new_uuid_v7_hex(), name, input.data_url, input.ratio, now_epoch_ms()};
  }
  // `saved` is copied in, not moved, because it is also the return value. Inserting at the front
  // keeps the newest save first, and a renamed image moves there too.
  list.insert(list.begin(), saved);
  VX_CHECK(write_signatures(conn, list));
  VX_CHECK(from_app<FilraError>(scope.commit()));
  return saved;
}

Result<void> delete_signature(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  VX_TRY(auto list, load_signatures(conn));
  const auto before = list.size();
  std::erase_if(list, [&](const SavedSignature& s) { return s.id == id; });
  // An unknown id succeeds without a write, so deleting twice is no error.
  if (list.size() == before) return {};
  VX_CHECK(write_signatures(conn, list));
  return from_app<FilraError>(scope.commit());
}

}  // namespace vx::pdf_signatures
