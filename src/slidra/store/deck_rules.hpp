#pragma once

#include "base/expected.hpp"
#include "db/errors.hpp"
// The checks of decks and their versions, on values only. Each refusal is StoreError InvalidInput
// with the text the interface shows.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vx::slidra {

using Check = Expected<void, StoreError>;

inline constexpr std::size_t kDeckMaxBytes = 64u * 1024u * 1024u;  // exactly this size is accepted
inline constexpr std::size_t kDeckNameMaxChars = 200;
inline constexpr std::size_t kVersionLabelMaxChars = 200;

// Every deck or version identifier: the empty text is refused with "identifiant vide" (never trimmed).
Check check_id_not_empty(std::string_view id);

// The name trimmed of White_Space, 1 to 200 characters (scalar values).
Expected<std::string, StoreError> validate_deck_name(std::string_view name);

// At most 64 MiB (checked before anything is parsed), then exactly one JSON value, any depth.
Check validate_deck_json(std::string_view text);

// A version's label: none when absent or blank, else trimmed and at most 200 characters.
Expected<std::optional<std::string>, StoreError> validate_version_label(const std::optional<std::string>& label);

// "manual" when absent; otherwise exactly "auto", "manual" or "variant".
Expected<std::string, StoreError> resolve_version_kind(const std::optional<std::string>& kind);

}  // namespace vx::slidra
