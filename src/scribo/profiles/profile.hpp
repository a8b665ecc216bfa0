#pragma once
// Writing profiles that can be switched on per document, any subset at once. Written in JSON and
// stored in the database as their id texts.

#include <array>
#include <optional>
#include <string_view>

#include "ipc/codec.hpp"

namespace vx::scribo {

enum class DocumentProfile { Romancier, Influenceur, Academique };

inline constexpr std::array<DocumentProfile, 3> kAllProfiles = {
    DocumentProfile::Romancier, DocumentProfile::Influenceur, DocumentProfile::Academique};

std::string_view profile_id(DocumentProfile p);
std::optional<DocumentProfile> profile_from_id(std::string_view id);

}  // namespace vx::scribo

namespace vx {

// Accepts "romancier" or {"romancier":null}; the errors are those of every enumeration argument.
template <>
struct Decoder<scribo::DocumentProfile> {
  static Decoded<scribo::DocumentProfile> decode(const Json& v);
};

template <>
struct Encoder<scribo::DocumentProfile> {
  static Json encode(scribo::DocumentProfile p) { return std::string(scribo::profile_id(p)); }
};

}  // namespace vx
