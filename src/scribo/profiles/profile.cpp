/*
 * Converts writing profiles to id texts and back, with profile_id as the one source of the
 * spellings that both the lookup and the JSON decoder rely on.
 */
#include "scribo/profiles/profile.hpp"

#include <fmt/format.h>

namespace vx::scribo {

std::string_view profile_id(DocumentProfile p) {
  switch (p) {
    case DocumentProfile::Romancier: return "romancier";
    case DocumentProfile::Influenceur: return "influenceur";
    case DocumentProfile::Academique: return "academique";
  }
  // Reached only by a value cast from outside the enumeration; the switch returns for all three
  // profiles.
  return "romancier";
}

// The match is exact, including case: "Romancier" gives nullopt.
std::optional<DocumentProfile> profile_from_id(std::string_view id) {
  for (auto p : kAllProfiles) {
    if (profile_id(p) == id) return p;
  }
  return std::nullopt;
}

}  // namespace vx::scribo

namespace vx {

Decoded<scribo::DocumentProfile> Decoder<scribo::DocumentProfile>::decode(const Json& v) {
  auto by_text = [](const std::string& text) -> Decoded<scribo::DocumentProfile> {
    if (auto p = scribo::profile_from_id(text)) return *p;
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `romancier`, `influenceur`, `academique`", text));
  };
  if (v.is_string()) return by_text(v.get<std::string>());
  if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    auto member = v.begin();
    // The key is judged before its value, so {"x":1} reports an unknown variant and
    // {"romancier":1} a wrong type.
    auto p = by_text(member.key());
    if (!p) return p;
    if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit"));
    return p;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace vx
