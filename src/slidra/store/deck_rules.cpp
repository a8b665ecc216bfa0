/*
 * Checks the values of decks and versions before a store writes them, looking at the arguments
 * alone and never at the database. The name and label checks answer a trimmed copy, so a caller
 * has to store the answer and not its input. The document check answers no text, and the caller
 * keeps the one it passed.
 */
#include "slidra/store/deck_rules.hpp"

#include <fmt/format.h>

#include "base/json_syntax.hpp"
#include "base/text.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"

namespace vx::slidra {

Check check_id_not_empty(std::string_view id) { return vx::check_non_empty(id, "identifiant vide"); }

Expected<std::string, StoreError> validate_deck_name(std::string_view name) {
  auto trimmed = vx::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(StoreError::invalid_input("le nom de la présentation est vide"));
  // Scalar values are counted, not bytes: 200 times "é" is 400 bytes in UTF-8 and still passes.
  if (vx::count_scalars(trimmed) > kDeckNameMaxChars) {
    return std::unexpected(StoreError::invalid_input(
        fmt::format("nom de la présentation trop long (maximum {} caractères)", kDeckNameMaxChars)));
  }
  return std::string(trimmed);
}

Check validate_deck_json(std::string_view text) {
  constexpr std::size_t kMiB = 1024u * 1024u;
  if (text.size() > kDeckMaxBytes) {
    // Rounded up so that a refused size never reads as the maximum: 67108865 bytes give 64 + 1 =
    // 65 Mo against 64.
    std::size_t mib = text.size() / kMiB + (text.size() % kMiB != 0 ? 1 : 0);
    return std::unexpected(StoreError::invalid_input(fmt::format(
        "Présentation trop volumineuse ({} Mo, maximum {} Mo) : réduisez la taille ou le nombre des images.", mib,
        kDeckMaxBytes / kMiB)));
  }
  auto syntax = json_check_syntax(text);
  if (!syntax) {
    return std::unexpected(
        StoreError::invalid_input("la définition n'est pas du JSON valide : " + syntax.error().message));
  }
  return {};
}

Expected<std::optional<std::string>, StoreError> validate_version_label(const std::optional<std::string>& label) {
  if (!label) return std::optional<std::string>{};
  auto trimmed = vx::trim_white_space(*label);
  // Blank is no error here, unlike for a deck name: renaming a version to "  " clears its label.
  if (trimmed.empty()) return std::optional<std::string>{};
  if (vx::count_scalars(trimmed) > kVersionLabelMaxChars) {
    return std::unexpected(StoreError::invalid_input("nom de version trop long"));
  }
  return std::optional<std::string>{std::string(trimmed)};
}

Expected<std::string, StoreError> resolve_version_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::string("manual");
  if (*kind == "auto" || *kind == "manual" || *kind == "variant") return *kind;
  return std::unexpected(
      StoreError::invalid_input(fmt::format("snapshot kind must be 'auto', 'manual' or 'variant', got '{}'", *kind)));
}

}  // namespace vx::slidra
