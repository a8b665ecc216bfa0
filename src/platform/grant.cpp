/*
 * Turns a path chosen by the user into a grant on the scope, in a fixed order: blank text is
 * refused first, check_chosen_file then judges the path against the storage state, and the
 * canonical path it returns is what reaches scope.allow_file. A refusal becomes an AppError whose
 * message names the kind of problem but not the path. Nothing is added to the scope before both
 * checks have passed.
 */
#include "platform/grant.hpp"

#include <glib.h>

namespace vx::platform {

namespace {

bool only_white_space(const std::string& s) {
  const gchar* p = s.c_str();
  const gchar* end = p + s.size();
  // g_utf8_get_char is defined for valid UTF-8 alone, and a path may hold other bytes, so such
  // text is tested against the ASCII white space instead. GLib also rejects a NUL inside the given
  // length; the byte test then finds the NUL, which is not white space, and answers false.
  if (!g_utf8_validate(p, static_cast<gssize>(s.size()), nullptr))
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    if (!g_unichar_isspace(c)) return false;
    // With a null buffer the call writes nothing and returns the length of the encoded character:
    // for U+2003, an em space, p moves on by 3 bytes.
    p += g_unichar_to_utf8(c, nullptr);  // the text is valid, so its sequences are the shortest
  }
  // An empty string passes the validation and skips the loop, so it ends here too and counts as
  // white space.
  return true;
}

}  // namespace

Expected<void, AppError> grant_user_file(FsScope& scope, const std::string& path, const StorageState& storage) {
  if (only_white_space(path)) return std::unexpected(AppError::invalid_input("empty path"));
  auto canonical = check_chosen_file(path, storage);
  if (!canonical) {
    // Each case returns and there is no default: a Refusal added later needs its own case, or
    // control would leave the switch and reach *canonical while it holds an error.
    switch (canonical.error().refusal) {
      case Refusal::NotFound:
      case Refusal::Io: return std::unexpected(AppError::invalid_input("fichier introuvable"));
      case Refusal::NotAFile:
      case Refusal::InvalidName: return std::unexpected(AppError::invalid_input("un fichier est attendu"));
      case Refusal::OwnFolder:
      case Refusal::ProtectedLocation:
        return std::unexpected(AppError::permission_denied(std::string(kProtectedLocationMessage)));
    }
  }
  if (auto r = scope.allow_file(*canonical); !r)
    return std::unexpected(AppError::internal("fs scope grant: " + r.error()));
  return {};
}

}  // namespace vx::platform
