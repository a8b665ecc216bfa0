/*
 * Decodes a 16-byte id from its stored JSON text through a chain of checks: JSON syntax, string
 * type, text length, hex digits, byte count. The first failure ends the decoding with a Db error
 * that starts with the setting's key, so the caller can tell which setting is damaged.
 */
#include "db/id_setting.hpp"

#include <fmt/format.h>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "db/uuid.hpp"

namespace vx::db_detail {

namespace {
// Line and column (1-based) of the first character that is not JSON white space: where a reader
// that peeks at the value reports a value of the wrong kind.
std::pair<std::size_t, std::size_t> value_position(std::string_view s) {
  std::size_t line = 1, col = 0;
  for (char c : s) {
    if (c == '\n') {
      ++line;
      col = 0;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++col;
    } else {
      return {line, col + 1};
    }
  }
  return {line, col};
}
}  // namespace

Expected<std::array<std::uint8_t, 16>, AppError> decode_id_setting(std::string_view key, std::string_view size_hint,
                                                                   const std::string& stored) {
  auto parsed = parse_json(stored);
  std::string text;
  if (!parsed) {
    return std::unexpected(
        AppError::db(fmt::format("{} : JSON invalide ({}) — valeur reçue : {}", key, parsed.error().message, stored)));
  }
  if (!parsed->is_string()) {
    auto [line, col] = value_position(stored);
    std::string msg = fmt::format("{} at line {} column {}", invalid_type(*parsed, "a string"), line, col);
    return std::unexpected(AppError::db(fmt::format("{} : JSON invalide ({}) — valeur reçue : {}", key, msg, stored)));
  }
  text = parsed->get<std::string>();
  // Tested before decoding, so a wrong length gets the caller's size_hint instead of a hex error.
  if (text.size() != 32)
    return std::unexpected(AppError::db(fmt::format("{} : hex de taille {} ({})", key, text.size(), size_hint)));
  auto bytes = decode_hex(text);
  if (!bytes)
    return std::unexpected(
        AppError::db(fmt::format("{} : hex invalide ({}) — valeur reçue : {}", key, bytes.error().description, text)));
  // std::copy below writes as many bytes as it is given; this check keeps it within the fixed
  // array.
  if (bytes->size() != 16)
    return std::unexpected(AppError::db(fmt::format("{} : BLOB de {} bytes (attendu 16)", key, bytes->size())));
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace vx::db_detail
